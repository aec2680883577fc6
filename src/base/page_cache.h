// Keeping a very large build's files out of the page cache.
#pragma once

namespace kelvara {

// A build of more pages than memory can cache reads each source once more
// after collection and writes each output once. Left to the kernel, the
// outputs written and the sources already read push out the sources not
// yet read, which then come from the disk a second time. While passing
// through is on, a source read is dropped from the cache at once, and an
// output written is dropped a little later, once the disk has it (on a
// thread of its own). Nothing a build reads or writes changes.
void PassThroughCache(bool on);
bool PassingThroughCache();

// The file open on `fd` was read whole: it is dropped from the cache.
void DropRead(int fd);
// The file open on `fd` was written: it is dropped once the disk has it.
// `fd` stays the caller's.
void DropWritten(int fd);

}  // namespace kelvara
