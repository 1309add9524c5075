/* A busy host anyone can reproduce: THREADS threads, each spinning SPIN_MS of every PERIOD_MS
 * and sleeping the rest, until SECONDS have passed or it is killed. The threads' periods are
 * staggered evenly, so the load is spread over each period rather than arriving at once.
 *   busy THREADS SPIN_MS PERIOD_MS SECONDS */
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

struct load {
  long spin_ns;
  long period_ns;
  long offset_ns;
  struct timespec end;
};

static long long nanoseconds(struct timespec t) { return t.tv_sec * 1000000000LL + t.tv_nsec; }

static struct timespec from_nanoseconds(long long ns) {
  struct timespec t = {ns / 1000000000LL, ns % 1000000000LL};
  return t;
}

static long long now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return nanoseconds(t);
}

static void* spin(void* arg) {
  const struct load* load = arg;
  long long period_start = now() + load->offset_ns;
  const long long end = nanoseconds(load->end);
  while (period_start < end) {
    struct timespec start = from_nanoseconds(period_start);
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &start, NULL);
    while (now() < period_start + load->spin_ns) {
    }
    period_start += load->period_ns;
  }
  return NULL;
}

int main(int argc, char** argv) {
  if (argc != 5) {
    fprintf(stderr, "usage: busy THREADS SPIN_MS PERIOD_MS SECONDS\n");
    return 2;
  }
  const int threads = atoi(argv[1]);
  const double spin_ms = atof(argv[2]), period_ms = atof(argv[3]), seconds = atof(argv[4]);
  if (threads < 1 || spin_ms <= 0 || period_ms < spin_ms || seconds <= 0) {
    fprintf(stderr, "busy: needs THREADS >= 1 and 0 < SPIN_MS <= PERIOD_MS, SECONDS > 0\n");
    return 2;
  }
  struct load* loads = calloc((size_t)threads, sizeof *loads);
  pthread_t* ids = calloc((size_t)threads, sizeof *ids);
  if (!loads || !ids) return 1;
  const struct timespec end = from_nanoseconds(now() + (long long)(seconds * 1e9));
  for (int i = 0; i < threads; ++i) {
    loads[i].spin_ns = (long)(spin_ms * 1e6);
    loads[i].period_ns = (long)(period_ms * 1e6);
    loads[i].offset_ns = loads[i].period_ns * i / threads;
    loads[i].end = end;
    if (pthread_create(&ids[i], NULL, spin, &loads[i]) != 0) {
      fprintf(stderr, "busy: cannot start thread %d\n", i + 1);
      return 1;
    }
  }
  for (int i = 0; i < threads; ++i) pthread_join(ids[i], NULL);
  return 0;
}
