// The key decoder gives the same keystrokes whether the terminal's bytes come
// in one read or split anywhere into several, and once the input has been
// quiet long enough it holds nothing back.
//
// Input: one byte n, then n % 8 bytes that choose the split points, then the
// bytes the terminal sent.
#include <algorithm>
#include <string_view>
#include <vector>

#include "check.h"
#include "platform/key_decoder.h"

using namespace tempbus;

namespace {

std::vector<KeyPress> decode(const std::vector<std::string_view>& reads) {
  KeyDecoder decoder;
  std::vector<KeyPress> keys;
  auto add = [&](const std::vector<KeyPress>& more) { keys.insert(keys.end(), more.begin(), more.end()); };
  for (std::string_view bytes : reads) add(decoder.feed(bytes));
  add(decoder.timeout(KeyDecoder::kEscDelay));
  FUZZ_REQUIRE(!decoder.time_left().has_value());
  FUZZ_REQUIRE(decoder.timeout(1.0).empty());
  return keys;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t splits = data[0] % 8u;
  if (size < 1 + splits) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1 + splits, size - 1 - splits);
  std::vector<std::size_t> at;
  for (std::size_t i = 0; i < splits; ++i) at.push_back(data[1 + i] % (bytes.size() + 1));
  std::sort(at.begin(), at.end());

  std::vector<std::string_view> reads;
  std::size_t from = 0;
  for (std::size_t to : at) {
    reads.push_back(bytes.substr(from, to - from));
    from = to;
  }
  reads.push_back(bytes.substr(from));

  FUZZ_REQUIRE(decode({bytes}) == decode(reads));
  return 0;
}
