// One line per measured scenario, gathered by bench/run.sh into one table:
// the work, our time, the anchor's time in the same run, the ratio and the goal.
#pragma once
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace quillomar::bench {

inline bool quick() {
  const char* q = std::getenv("BENCH_QUICK");
  return q && *q && std::string(q) != "0";
}

// Three significant digits, never in exponent form.
inline std::string figure(double v) {
  char buf[64];
  if (v >= 100 || v <= -100) std::snprintf(buf, sizeof buf, "%.0f", v);
  else if (v >= 10 || v <= -10) std::snprintf(buf, sizeof buf, "%.1f", v);
  else if (v >= 1 || v <= -1) std::snprintf(buf, sizeof buf, "%.2f", v);
  else std::snprintf(buf, sizeof buf, "%#.3g", v);
  return buf;
}

// anchor < 0: no anchor (the goal is absolute). met: whether the goal holds.
// The ratio is always ours over the anchor, so below 1 means we are faster.
inline void report(const std::string& work, double ours, const std::string& unit, double anchor,
                   const std::string& goal, bool met) {
  std::string a = anchor > 0 ? figure(anchor) + " " + unit : "-";
  std::string ratio = anchor > 0 ? figure(ours / anchor) + "x" : "-";
  std::printf("BENCH\t%s\t%s %s\t%s\t%s\t%s\t%s\n", work.c_str(), figure(ours).c_str(), unit.c_str(), a.c_str(),
              ratio.c_str(), goal.c_str(), met ? "met" : "MISSED");
  std::fflush(stdout);
}

// A figure that explains the row above it; it has no goal of its own.
inline void part(const std::string& work, double ours, const std::string& unit, double anchor) {
  std::string a = anchor > 0 ? figure(anchor) + " " + unit : "-";
  std::string ratio = anchor > 0 ? figure(ours / anchor) + "x" : "-";
  std::printf("BENCH\t%s\t%s %s\t%s\t%s\t-\t-\n", work.c_str(), figure(ours).c_str(), unit.c_str(), a.c_str(),
              ratio.c_str());
  std::fflush(stdout);
}

// A scenario that could not be measured still gets its row.
inline void failed(const std::string& work, const std::string& why, const std::string& goal) {
  std::printf("BENCH\t%s\tfailed: %s\t-\t-\t%s\tMISSED\n", work.c_str(), why.c_str(), goal.c_str());
  std::fflush(stdout);
}

inline double seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace quillomar::bench
