#pragma once
// Reading the results of a run (the callable interface): the version, the run time, the
// termination code and each output's model as an algebraic text over the printed basis texts.
// Also the two text conversions of the C entries.
#include <cstddef>
#include <string>
#include <string_view>

namespace trv {

// The version date.
void trv_version(int& year, int& month, int& day);
// Seconds of the last run (the run clock as the end of the run left it).
double trv_get_time();
// Termination code of the last run.
int trv_get_status();

// An upper bound for the length of output k's model text, plus one (room for a terminating NUL).
// Code 0, or 147 (location 471) with length 0 when k is not 1..noutputs. An output without a
// model, also before any run, has the model "0.00" and the length 5.
int trv_model_length(int k, int& length);
// Output k's model into `text`, whose size is the caller's fixed length: the model, then blanks.
// Code 0; 147 (location 484) when k is not 1..noutputs; 150 (location 471) when the size is below
// the model length, and then `text` is left as it was.
int trv_model_text(std::string& text, int k);

// Copies a NUL-terminated text, reading at most `limit` characters: returns the number of
// characters before the NUL, or -1 when none lies within the limit (`text` then holds the first
// `limit` characters). A null pointer reads as an empty text.
int trv_cstr_to_text(const char* c, int limit, std::string& text);
// Copies the text without its trailing blanks into `buffer` and appends a NUL, writing at most
// `size` bytes (the text is cut when it does not fit). Nothing is written when size is 0.
void trv_text_to_cstr(std::string_view text, char* buffer, std::size_t size);

}  // namespace trv
