// Fuzz target of the gams interpreter: any text is compiled and run dry (no file written, no
// program or solver run, a bounded amount of work) without a crash; every solve instantiates its
// model into the solver core's flat model.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string_view>

#include "gms.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::ostringstream listing;
  trv::gms::Environment env;
  env.dry_run = true;
  env.listing = &listing;
  trv::gms::Error error;
  (void)trv::gms::run(text, env, error);
  return 0;
}
