#pragma once

// Inside the kit only: how much of the processor other programs leave to this one.

namespace TessalineQuillmere::ModelKit {

// Physical cores not taken by other programs' threads right now, by the kernel's count of
// threads that run or wait to run, less this process's own (its parked decoding threads
// may still be spinning down from the last step, and the caller is running); negative
// when the counts cannot be read. Two readings a moment apart, the freer one: a thread
// that runs for an instant is not a program holding a core.
int FreeCores();

}  // namespace TessalineQuillmere::ModelKit
