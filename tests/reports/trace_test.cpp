// The trace file: the header, the records of each output and data set, the number forms, and
// what traced runs leave in the file.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "control/steps.h"
#include "control/store.h"
#include "modeling/build.h"
#include "modeling/enumerate.h"
#include "reports/report_fixture.h"
#include "reports/trace.h"

namespace trv {
namespace {

const char* const kHeader =
    "#filename, NINPUTS, NOUTPUTS, INITIALPOINTS, OUTPUT, SET, INITIALIZER, SAMPLER, MODELER, BUILDER, "
    "GREEDYBUILD, BACKSTEPPER, GREEDYBACK, REGULARIZER, SOLVEMIP, SSEOLR, SSE, RMSE, R2, ModelSize, BIC, RIC, "
    "Cp, AICc, HQC, MSE, SSEp, MADp, OLRTime, numOLRs, OLRoneCalls, OLRoneFails, OLRgsiCalls, OLRgsiFails, "
    "OLRdgelCalls, OLRdgelFails, OLRclrCalls, OLRclrFails, OLRgmsCalls, OLRgmsFails, CLRTime, numCLRs, "
    "MIPTime, NumMIPs, LassoTime, Metric1Lasso, Metric2Lasso, LassoSuccess, LassoRed, nBasInitAct, nBas, "
    "SimTime, SimData, TotData, NdataConv, OtherTime, NumIters, IterConv, TimeConv, Step0Time, Step1Time, "
    "Step2Time, TotalTime, TrevoStatus, TrevoVersion, Model";

// The fields of a record: the text between ", " separators (the model, last, keeps its blank).
std::vector<std::string> fields(const std::string& line) {
  std::vector<std::string> out;
  size_t from = 0;
  for (size_t at; (at = line.find(", ", from)) != std::string::npos && out.size() < 65; from = at + 2)
    out.push_back(line.substr(from, at - from));
  out.push_back(line.substr(from));
  return out;
}

// Two outputs, the second ignored; a reserve pool and two given test sets.
const char* const kTraced = R"(ninputs 1
noutputs 2
xlabels x
zlabels y w
xmin 0
xmax 4
ignore 0 1
ndata 6
nbank 2
ntestsets 2
ntestdata 2 1
tracefname run.trc
begin_data
0 1 0
1 3 0
2 5 0
3 7 0
4 9 0
2.5 6 0
end_data
begin_testdata
0.5 2 0
1.5 4 0
3.5 9 0
end_testdata
)";

using TraceRun = ReportRun;

TEST(TraceHeader, ExactText) {
  EXPECT_EQ(trace_header_text(), kHeader);
  EXPECT_EQ(fields(kHeader).size(), 66u);
}

TEST_F(TraceRun, RecordsPerOutputAndSetAndTwoRunsAppend) {
  ASSERT_EQ(run_case(kTraced), 0) << console();
  ASSERT_EQ(run_case(kTraced), 0) << console();
  const auto lines = split_lines(read_file("run.trc"));
  ASSERT_EQ(lines.size(), 10u);
  struct Expected {
    const char* set;
    const char* totdata;
  };
  // Training, reserve pool (counted with the training points), test sets 1 and 2.
  const Expected sets[] = {{"0", "4"}, {"-1", "4"}, {"1", "2"}, {"2", "1"}};
  for (int run = 0; run < 2; ++run) {
    EXPECT_EQ(lines[run * 5], kHeader);
    for (int r = 0; r < 4; ++r) {
      const auto f = fields(lines[run * 5 + 1 + r]);
      ASSERT_EQ(f.size(), 66u) << lines[run * 5 + 1 + r];
      EXPECT_EQ(f[0], "case.trv");
      EXPECT_EQ(f[4], "1");  // OUTPUT: the ignored second output has no record
      EXPECT_EQ(f[5], sets[r].set);
      EXPECT_EQ(f[53], sets[r].totdata);
      EXPECT_EQ(f[10], "T");
      EXPECT_EQ(f[52], "0");  // SimData: ndata - initialpoints
      EXPECT_EQ(f[63], "0");
      EXPECT_EQ(f[64], "2025.7.17");
      EXPECT_EQ(f[65].substr(0, 5), " y = ");
    }
  }
}

// Runs started side by side in one directory append to one trace file. A record longer than a
// stream's buffer (the models of several outputs) used to reach the file in pieces, a flush (each
// progress line flushes) at its middle, and a line of another run written between the pieces was
// spliced into it. Each line now reaches the file whole.
TEST_F(TraceRun, LinesOfRunsAppendingToOneTraceFileAtOnceStayWhole) {
  s.tracefile.open("shared.trc", std::ios::out | std::ios::app);
  ASSERT_TRUE(s.tracefile.is_open());
  const std::string record = "case.trv, " + std::string(20000, '7');
  s.tracefile << record.substr(0, 15000);
  s.tracefile.flush();
  {
    std::ofstream other("shared.trc", std::ios::out | std::ios::app);
    other << kHeader << '\n';
  }
  s.tracefile << record.substr(15000) << '\n';
  s.tracefile.close();
  EXPECT_FALSE(s.tracefile.fail());
  const auto lines = split_lines(read_file("shared.trc"));
  ASSERT_EQ(lines.size(), 2u) << "the first line holds " << lines[0].size() << " characters";
  EXPECT_EQ(lines[0], kHeader);
  EXPECT_TRUE(lines[1] == record) << "the record's line holds " << lines[1].size() << " characters";
}

TEST_F(TraceRun, CountsPast32BitsReachTheListingAndOverflowTheirTraceField) {
  // Model building as usual, then the counts of an enumeration of 3e9 subsets of output 1.
  RunSteps steps;
  steps.build_all_outputs = [](Store& st) {
    trv_build_all_outputs(st);
    count_settled(st, 1, 3'000'000'000LL);
  };
  set_run_steps(steps);
  const int code = run_case(kTraced);
  restore_run_steps();
  ASSERT_EQ(code, 0) << console();
  EXPECT_NE(listing().find(" s in 30000000"), std::string::npos) << listing();
  const auto lines = split_lines(read_file("run.trc"));
  ASSERT_GE(lines.size(), 2u);
  const auto f = fields(lines[1]);
  EXPECT_EQ(f[29], std::string(9, '*'));  // numOLRs
  EXPECT_EQ(f[34], std::string(9, '*'));  // OLRdgelCalls
  EXPECT_EQ(f[32], "0");                  // OLRgsiCalls: small counts print as they are
}

TEST_F(TraceRun, RunFailingAfterOpeningTheTraceLeavesTheHeaderOnly) {
  std::string input = kTraced;
  input.replace(input.find("ignore 0 1"), 10, "ignore 1 1");
  EXPECT_EQ(run_case(input), 76);
  EXPECT_EQ(read_file("run.trc"), std::string(kHeader) + "\n");
}

TEST_F(TraceRun, ValueForms) {
  s.noutputs = 1;
  s.tracefile.open("forms.trc");
  ASSERT_EQ(s.zlabels.ensure({1}), 0);
  s.zlabels(1) = "z";
  ASSERT_EQ(s.zisint.ensure({1}), 0);
  s.zisint(1) = 0;
  ASSERT_EQ(s.best_choice.ensure({1, 1}), 0);
  ASSERT_EQ(s.best_beta.ensure({1, 1}), 0);
  s.best_choice(1, 1) = 0;
  ASSERT_EQ(s.modelfound.ensure({1}), 0);
  ASSERT_EQ(s.modelsize.ensure({1}), 0);
  s.modelsize(1) = 0;
  s.trv_time_step0 = 0.5;
  s.trv_start_time = 1e13;  // beyond F20.8
  s.modelfound(1) = 1;
  trv_trace_record(s, "  lead.trv", 1, 3, {1.0, 2.5, 1e11, 0.0, 7});
  s.modelfound(1) = 0;
  trv_trace_record(s, "  lead.trv", 1, 0, {1.0, 2.5, 2.5, 0.0, 7});
  // Infinite figures do not fit their fields either.
  s.modelfound(1) = 1;
  ASSERT_EQ(s.sseolr.ensure({1}), 0);
  s.sseolr(1) = INFINITY;
  s.trv_time_step0 = -INFINITY;
  trv_trace_record(s, "lead.trv", 1, 0, {1.0, 2.5, INFINITY, 0.0, 7});
  s.tracefile.close();
  const auto lines = split_lines(read_file("forms.trc"));
  ASSERT_EQ(lines.size(), 3u);
  const auto infinite = fields(lines[2]);
  for (int c : {15, 16}) EXPECT_EQ(infinite[c], std::string(15, '*')) << c;
  EXPECT_EQ(infinite[59], std::string(20, '*'));
  EXPECT_EQ(lines[2].find("Inf"), std::string::npos) << lines[2];
  const auto with = fields(lines[0]), without = fields(lines[1]);
  EXPECT_EQ(with[0], "lead.trv");
  EXPECT_EQ(with[5], "3");
  EXPECT_EQ(with[15], "-111111.000");  // SSEOLR without its array
  EXPECT_EQ(with[16], std::string(15, '*'));  // an SSE of 1e11 does not fit F15.3
  EXPECT_EQ(with[18], "2.500");
  EXPECT_EQ(with[53], "7");
  EXPECT_EQ(with[59], "0.50000000");
  EXPECT_EQ(with[62], std::string(20, '*'));
  EXPECT_EQ(with[65], " z = 0.00");
  for (int c : {16, 17, 18, 20, 21, 22, 23, 24, 25, 26, 27}) EXPECT_EQ(without[c], "-111111.000") << c;
  EXPECT_EQ(without[19], "0");
}

}  // namespace
}  // namespace trv
