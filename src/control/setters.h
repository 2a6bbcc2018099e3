#pragma once
// Setting options by name (the callable interface and the console program). Each setter returns a
// termination code, 0 when the setting took effect; on a refusal the location goes to
// trv_status_detail and trvstatus is left alone.
#include <span>
#include <string>
#include <string_view>

namespace trv {

int trv_set_int(std::string_view name, int value);
int trv_set_real(std::string_view name, double value);
int trv_set_string(std::string_view name, std::string_view value);

// Converts a double to a 32-bit integer toward zero, saturating instead of overflowing
// (NaN gives 0).
int saturate_to_int(double value);
// The text without trailing blanks.
std::string_view trim_right(std::string_view text);

}  // namespace trv
