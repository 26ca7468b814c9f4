// The key decoder gives the same keystrokes whether the terminal's bytes come
// in one read or split anywhere into several with pauses shorter than the Esc
// delay between them, and once the input has been quiet long enough it holds
// nothing back.
//
// Input: one byte n, then n % 8 bytes that choose the split points and the
// pauses, then the bytes the terminal sent.
#include <algorithm>
#include <utility>
#include <string_view>
#include <vector>

#include "check.h"
#include "platform/key_decoder.h"

using namespace tempbus;

namespace {

struct Read {
  std::string_view bytes;
  double pause_after = 0;  // seconds of quiet before the next read
};

std::vector<KeyPress> decode(const std::vector<Read>& reads) {
  KeyDecoder decoder;
  std::vector<KeyPress> keys;
  auto add = [&](const std::vector<KeyPress>& more) { keys.insert(keys.end(), more.begin(), more.end()); };
  for (const Read& r : reads) {
    add(decoder.feed(r.bytes));
    add(decoder.timeout(r.pause_after));
  }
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
  std::vector<std::pair<std::size_t, double>> at;  // split point, pause there
  for (std::size_t i = 0; i < splits; ++i)
    at.emplace_back(data[1 + i] % (bytes.size() + 1), (data[1 + i] & 15) / 16.0 * KeyDecoder::kEscDelay);
  std::sort(at.begin(), at.end());

  std::vector<Read> reads;
  std::size_t from = 0;
  for (const auto& [to, pause] : at) {
    reads.push_back({bytes.substr(from, to - from), pause});
    from = to;
  }
  reads.push_back({bytes.substr(from)});

  FUZZ_REQUIRE(decode({{bytes}}) == decode(reads));
  return 0;
}
