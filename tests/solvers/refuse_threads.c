/* Loaded before the C library's threads (LD_PRELOAD): every new thread is refused with EAGAIN,
 * as under a limit on the number of processes or threads, so that a program's tests see what a
 * refused thread does to it. */
#include <errno.h>
#include <pthread.h>

int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg) {
  (void)thread, (void)attr, (void)start, (void)arg;
  return EAGAIN;
}
