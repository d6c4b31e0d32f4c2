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

// anchor < 0: no anchor (the goal is absolute). met: whether the goal holds.
inline void report(const std::string& work, double ours, const std::string& unit, double anchor,
                   const std::string& goal, bool met) {
  std::string ratio = anchor > 0 ? std::to_string(ours / anchor) : "-";
  std::printf("BENCH\t%s\t%.4g %s\t%s\t%s\t%s\t%s\n", work.c_str(), ours, unit.c_str(),
              anchor > 0 ? (std::to_string(anchor) + " " + unit).c_str() : "-", ratio.c_str(), goal.c_str(),
              met ? "met" : "MISSED");
  std::fflush(stdout);
}

inline double seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace quillomar::bench
