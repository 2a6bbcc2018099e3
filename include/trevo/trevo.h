/*
 * TREVO callable interface (libtrevo).
 *
 * A host program sets the problem by name, runs, reads the results and resets:
 *
 *   1. Sizes first ("ninputs", "noutputs", "ndata", "nbank", ...), then options, vectors,
 *      data blocks and labels.
 *   2. trv_c_run().
 *   3. trv_c_status(), trv_c_time(), and per output trv_c_modellength() and trv_c_model_n().
 *   4. trv_c_init() before the next problem: after a run it restores every default and frees
 *      the store (before the first run it does nothing). A run resets nothing itself: one that
 *      follows another without trv_c_init() goes on from what the first left (its termination
 *      code, its iteration count, its clock, its counts, such as the bases considered, which the
 *      RIC criterion uses), so it may end at once or choose another model than a fresh process
 *      would. Call trv_c_init() before every run after the first, the same problem included.
 *
 * Names are lower case and compared exactly (no case folding, trailing blanks ignored). Texts are
 * NUL-terminated and read up to 8192 characters. Every setter returns a termination code, 0 when
 * the setting took effect; any other code is a refusal (the text of each code is in the
 * termination report of a run). A null text reads as an empty one; a null vector or count is
 * refused, and so is a vector or data block holding a NaN (code 8; a missing output value is the
 * "preset" value). The library keeps one problem per process: call it from one thread at a time.
 * Successive calls may come from different threads. An entry called while another thread is
 * inside one (a run, most often) is refused and changes nothing: the setters and model getters
 * return 148, trv_c_status() answers 148 and trv_c_time() 0, trv_c_run() and trv_c_init() return
 * at once without running or resetting. Wait for the other call to return and call again. A child
 * made by fork() has the library to itself (call trv_c_init() first there).
 *
 * What a host may rely on:
 * - One problem at a time per process; trv_c_init() between problems gives the next one the same
 *   results a fresh process would (random streams and the numerical layer start afresh each run).
 * - The process's working directory is never changed. Relative file names (the listing, the
 *   scratch directory "scratchin", the simulator) are taken from the working directory at the
 *   start of the run; TREVO's exchange files lie in the scratch directory and the programs it
 *   starts (simulator, optimizer) get that directory as their own working directory.
 * - No entry ends the process: a fatal error of the numerical layer, or memory running out, ends
 *   the run with a termination code (trv_c_status(); the termination report names it), and the
 *   scratch directory is removed as after any other failure. After a failed run or a refused
 *   setter every entry may be called: read the results, then trv_c_init() and the next problem.
 * - Runs leave no memory, open files, threads or child processes behind (the subset enumeration
 *   keeps one pool of threads for the life of the process), but for the listing and the groups
 *   file of the run, which stay open with the problem until trv_c_init(). Once loaded, the
 *   library stays loaded for the life of the process: dlclose() does not unload it, and loading it
 *   again finds it as it was (call trv_c_init() before the next problem).
 * - No entry returns a pointer into the library: texts are copied into the caller's buffer.
 * - Every entry computes in the default floating-point environment (round to nearest, no traps,
 *   denormals kept), whatever the calling thread has set, and gives the thread its own
 *   environment back, exception flags included, when it returns.
 * - The time budget ("maxtime") and trv_c_time() count the CPU time of the thread that calls
 *   trv_c_run() and the wall time of the programs the run starts, not the host's other threads.
 * - The library exports the trv_c_* entries and nothing else.
 */
#ifndef TREVO_TREVO_H
#define TREVO_TREVO_H

#if defined(__GNUC__) || defined(__clang__)
#define TREVO_API __attribute__((visibility("default")))
#else
#define TREVO_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Scalar options: integer and logical (1 is true), real, text. */
TREVO_API int trv_c_setint(const char* name, int value);
TREVO_API int trv_c_setreal(const char* name, double value);
TREVO_API int trv_c_setstring(const char* name, const char* value);

/* Vectors, power lists and data blocks of *n values. A data block is one flat vector in point
 * order: all values of point 1, then point 2, ... */
TREVO_API int trv_c_setintvec(const char* name, const int* values, const int* n);
TREVO_API int trv_c_setrealvec(const char* name, const double* values, const int* n);

/* Labels of the inputs ("xlabels") or the outputs ("zlabels"): n labels, one per member.
 * trv_c_setlabel passes a single label (a problem with one input or one output). */
TREVO_API int trv_c_setlabels(const char* name, const char* const* labels, int n);
TREVO_API int trv_c_setlabel(const char* name, const char* label);

/* One run on the problem set; reset of the store; an entry that does nothing. */
TREVO_API void trv_c_run(void);
TREVO_API void trv_c_init(void);
TREVO_API void trv_c_noop(void);

/* The version date, the seconds of the last run and its termination code (0: normal). */
TREVO_API void trv_c_version(int* year, int* month, int* day);
TREVO_API double trv_c_time(void);
TREVO_API int trv_c_status(void);

/* Model of output k (1-based). trv_c_modellength gives the buffer size that the model text
 * needs, its NUL included. trv_c_model_n writes the text into a buffer of `size` bytes and
 * refuses (code 150) a buffer smaller than that length; trv_c_model trusts the buffer to hold
 * it. Code 147: no output k. An output without a model reads "0.00". */
TREVO_API int trv_c_modellength(int k, int* length);
TREVO_API int trv_c_model_n(char* buffer, int size, int k);
TREVO_API int trv_c_model(char* buffer, int k);

#ifdef __cplusplus
}
#endif

#endif /* TREVO_TREVO_H */
