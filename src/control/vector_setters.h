#pragma once
// Setting vectors, power lists, data blocks and labels by name (the callable interface). Like the
// scalar setters each returns a termination code, 0 when the setting took effect; on a refusal
// the location goes to trv_status_detail and trvstatus is left alone. A vector must carry exactly
// as many values as the count it belongs to (code 146 otherwise).
#include <span>
#include <string>
#include <string_view>

namespace trv {

// Integer and logical per-input and per-output vectors, and the test-set lists.
int trv_set_intvec(std::string_view name, std::span<const int> values);
// Real per-input and per-output vectors, power lists and the data blocks "data", "xdata",
// "zdata", "testdata" and "xpredata" (one flat vector in point order).
int trv_set_realvec(std::string_view name, std::span<const double> values);
// The labels of the inputs ("xlabels") or of the outputs ("zlabels"): one per member.
int trv_set_labels(std::string_view name, std::span<const std::string> labels);

}  // namespace trv
