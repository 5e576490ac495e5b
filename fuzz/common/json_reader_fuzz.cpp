// Feeds arbitrary bytes to the JSON reader; whatever it accepts must write back out and
// read again to the same value. Run: fuzz_json_reader fuzz/common/corpus
#include <common/json.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string error;
  auto value = common::json::parse(text, &error);
  if (!value) {
    if (error.empty()) std::abort();  // a refusal always says why
    return 0;
  }
  if (!value->is_array() && !value->is_object()) std::abort();
  for (auto written : {common::json::writeCompact(*value), common::json::writePretty(*value),
                       common::json::writePrettySorted(*value)}) {
    if (!written) std::abort();  // everything read can be written
    auto again = common::json::parse(*written);
    if (!again || *again != *value) std::abort();
  }
  return 0;
}
