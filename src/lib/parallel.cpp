#include "lib/parallel.h"

namespace kelvara {

namespace {
unsigned jobs = 0;  // 0: not set, use the number of cores
}

void SetJobs(unsigned n) { jobs = n; }

unsigned Jobs() {
  if (jobs == 0) {
    unsigned cores = std::thread::hardware_concurrency();
    return cores == 0 ? 1 : cores;
  }
  return jobs;
}

}  // namespace kelvara
