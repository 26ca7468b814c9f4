// show --json of the golden plant file: every channel with its codes, a
// UTF-8 name, and what the wire cannot carry.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/file_jobs_rig.h"

namespace tempbus {
namespace {

TEST(ShowJob, JsonHoldsEveryChannelWithItsCodesAndAUtf8Name) {
  const JobRun r = run({"show", golden_path(), "--json"});
  ASSERT_EQ(r.status, 1) << r.err;  // values a load would refuse
  const auto doc = nlohmann::json::parse(r.out);
  const auto& channels = doc.at("channels");
  ASSERT_EQ(channels.size(), 32u);
  EXPECT_EQ(channels[0].at("channel"), 1);
  EXPECT_EQ(channels[0].at("name"), "Oven");
  EXPECT_EQ(channels[1].at("name"), "Kühlung");  // code page 437 in the file
  EXPECT_EQ(channels[3].at("address"), 6);
  const auto& codes = channels[0].at("codes");
  EXPECT_EQ(codes.size(), 32u);  // K0..K9, H0..H9, G0..G8, L-, L+, W
  EXPECT_EQ(codes.at("K0"), 182);
  EXPECT_EQ(codes.at("G4"), 10);
  EXPECT_EQ(codes.at("L-"), 675);
  EXPECT_EQ(codes.at("W"), 709);
  EXPECT_EQ(channels[1].at("codes").at("H0"), -12);
  EXPECT_EQ(channels[1].at("beyond_wire"), nlohmann::json::parse(R"(["column 2","K0","K1","K2","K3","K4","K5","K6","K7","K8","K9","H0"])"));
  EXPECT_FALSE(channels[8].contains("beyond_wire")) << channels[8];
  EXPECT_EQ(channels[0].at("parameter_set"), true);
  EXPECT_EQ(channels[8].at("parameter_set"), false);  // G4 0: no parameter set
  EXPECT_NE(r.err.find("plant.par: line 2: H0 -12 is beyond 0..4095\n"), std::string::npos) << r.err;

  const JobRun scanned = run({"show", golden_path("scan.par"), "--json"});
  EXPECT_EQ(scanned.status, 0) << scanned.err;
  EXPECT_EQ(scanned.err, "");
}

}  // namespace
}  // namespace tempbus
