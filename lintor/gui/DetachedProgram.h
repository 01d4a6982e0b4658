// Starting a program of the desktop (the PDF viewer) that outlives the command that started it,
// and reaping it once it ends, so that no ended one stays behind as lintor's zombie.
#pragma once

#include <string>
#include <vector>

namespace DetachedProgram {

// Starts argv detached (a session of its own, standard streams on /dev/null); the event loop
// reaps it when it ends. Raises RuntimeError 10000 when it cannot be started, as SpawnProcess.
void Start(const std::vector<std::string>& argv);

} // namespace DetachedProgram
