#pragma once

namespace TessalineQuillmere::Util {

// Hands the heap's free pages back to the system. glibc keeps what a thread freed in that
// thread's own arena, where work on other threads cannot reuse it: without this, a long
// document's parse (or a stopped run) stays resident and the next step's memory comes on
// top of it. Costs a walk over the free lists; call it after dropping a large structure.
void ReturnFreedMemory();

}  // namespace TessalineQuillmere::Util
