#pragma once
// Setting options by name (the callable interface and the console program). Each setter returns a
// termination code, 0 when the setting took effect; on a refusal the location goes to
// trv_status_detail and trvstatus is left alone.
#include <span>
#include <string>
#include <string_view>

#include "util/numfmt.h"

namespace trv {

int trv_set_int(std::string_view name, int value);
int trv_set_real(std::string_view name, double value);
int trv_set_string(std::string_view name, std::string_view value);

struct Store;

// Names and text values of the setters are 1 to 8192 characters long.
inline constexpr size_t setter_max_name_length = 8192;
bool setter_name_length_ok(std::string_view name);
// A refusal: the location goes to trv_status_detail, the code is the setter's result.
int refuse_setting(Store& s, int code, int detail);
// After a run has started, a setter notes its own location and still applies the setting.
void note_after_run(Store& s, int detail);

// Converts a double to a 32-bit integer toward zero, saturating instead of overflowing
// (NaN gives 0).
int saturate_to_int(double value);

}  // namespace trv
