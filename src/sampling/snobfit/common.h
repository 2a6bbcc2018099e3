#pragma once
// Marker values, constants and small shared helpers of the sampling method.
#include <functional>
#include <limits>
#include <string_view>

namespace trv::snob {

// An entry removed, used or empty: 2^666 (bits 0x6990000000000000). A request row that holds it
// in its value column carries no point.
inline constexpr double kRemoved = 0x1p666;
// A missing function value; also the initial best value.
inline constexpr double kMissing = 1e100;
// The largest finite double: no neighbour distance yet, or no best point.
inline constexpr double kHuge = std::numeric_limits<double>::max();
// The smallest uncertainty a point carries: 2^-26.
inline constexpr double kMinUncertainty = 0x1p-26;
// Machine epsilon, the tolerance of the spacing tests.
inline constexpr double kEps = 0x1p-52;
// 1/ln 2: log2 is taken as ln x times this.
inline constexpr double kInvLn2 = 1.4426950408889634;

// The ifail of a call ended by its caller's stop test (below).
inline constexpr int kStopped = 200;

// While a StopTest lives on a thread, the passes of a call over every point there (the nearest
// neighbours and the local fits, whose cost grows with the square of the number of points) ask
// `stop` every few points; once it answers true the call ends with ifail kStopped, without a
// request and without saving its state.
class StopTest {
 public:
  explicit StopTest(std::function<bool()> stop);
  ~StopTest();
  StopTest(const StopTest&) = delete;
  StopTest& operator=(const StopTest&) = delete;

 private:
  std::function<bool()> previous_;
};

// Thrown by look_for_stop when the stop test answers true; snobfit turns it into kStopped.
struct Stopped {};

// One point of a pass over every point: asks the stop test every few calls.
void look_for_stop();

// One line on the console, opened by a blank as the method's reports are.
void snob_say(std::string_view text);

// The nearest integer, halves away from zero, formed in doubles so that it stays exact beyond
// 32 bits.
double nint(double q);
// The same as a 32-bit integer, for counts such as the smallness of a box: values beyond the
// range of an int (only a degenerate box gives them) are held at its ends, NaN gives 0.
int nint32(double q);

}  // namespace trv::snob
