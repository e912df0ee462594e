// The download that advances without waiting: the client's fetch in steps, each step taking
// only the bytes already there, for a host whose thread must never wait on the network.
#pragma once

#include <cstdint>

// Each receive of the body takes at most this many bytes, so one receive's work is bounded:
// at most a few hundred microseconds natively. Under Wine a receive costs some 0.3 ms
// whatever its size, so smaller receives (64 KB) left the DLL's downloads a third slower
// than the path across it allowed.
const int32_t FetchBackgroundReceiveSize = 262144;

// A download that advances without ever waiting on the network: the same passes,
// redirects, header and body rules, limits and failure record as FetchUrl, in
// steps. One at a time (the client's record and TLS stream are the module's).
struct FetchJob;
enum class FetchJobState : int32_t { Running = 0, Done = 1, Failed = 2 };
// Starts downloading url: resolves its host (the system's blocking resolver, the
// one wait left) and starts the connect. Null with the record written when it
// failed at once (null url, no memory, a name that does not resolve, no address
// that takes a connect) -- the same records FetchUrl would leave.
FetchJob* StartFetchJob(const char* url);
// Advances the download as far as the bytes already there allow, and at most
// until PlatformMicroseconds() passes deadline (checked after each receive), then
// returns. Running, Done (the body is whole) or Failed (the record says why; the
// job then holds nothing but itself and the body received so far).
FetchJobState AdvanceFetchJob(FetchJob* job, uint64_t deadline);
// The body received so far: the count through total, the bytes at the result.
// The block may move at each advance, so callers keep offsets, never pointers;
// bytes already given never change except by the caller itself, which may rewrite
// bytes before *total (the store splits names in place there). Null before the
// body has begun.
char* FetchJobBody(FetchJob* job, int32_t* total);
// After Done: hands over the body, NUL-terminated after its *total bytes, a heap
// block for PlatformRelease (the same block FetchUrl would give).
char* TakeFetchJobBody(FetchJob* job, int32_t* total);
// After Failed: hands over the body received so far (a heap block for PlatformRelease,
// not terminated), so that a caller whose calls must stay short can give it back a slice at
// a time; null when none was received. Otherwise CloseFetchJob releases it.
char* TakeFailedFetchJobBody(FetchJob* job);
// Closes the socket and releases everything the job holds, the body too unless it
// was taken. Null is fine. At once, whatever the step.
void CloseFetchJob(FetchJob* job);
