// The converter's temporary folder, emptied at start-up.
#pragma once

namespace vesk::step {
// Empties the converter's temporary folder ("vesk-step" in the private temporary folder) on a detached
// thread; outputs of an earlier run are never needed again. Errors are ignored.
void start_step_temp_cleanup();
}  // namespace vesk::step
