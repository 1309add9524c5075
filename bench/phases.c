// Preloaded into a contender by bench/phases: writes to standard error, as the process ends,
// when it first connected (the milliseconds since its constructors ran) and when it ended, so
// that the time before a request's first byte (tovrel's count of the body) can be told from
// the transfer itself.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdatomic.h>
#include <stdio.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

static double started;
static _Atomic double first_connect;

static double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec * 1e3 + (double)t.tv_nsec / 1e6;
}

__attribute__((constructor)) static void note_start(void) { started = now_ms(); }

int connect(int fd, const struct sockaddr* address, socklen_t length) {
  static int (*real_connect)(int, const struct sockaddr*, socklen_t);
  if (real_connect == NULL) real_connect = dlsym(RTLD_NEXT, "connect");
  double none = 0;
  atomic_compare_exchange_strong(&first_connect, &none, now_ms() - started);
  return real_connect(fd, address, length);
}

__attribute__((destructor)) static void note_end(void) {
  char line[96];
  const int size = snprintf(line, sizeof line, "phases: connect %.3f end %.3f\n",
                            atomic_load(&first_connect), now_ms() - started);
  if (size > 0) (void)!write(2, line, (size_t)size);
}
