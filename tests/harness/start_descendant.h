// Starting a process that outlives misbehave and holds its standard output
// and error: a fork on POSIX, CreateProcessW on Windows.
#pragma once

// Starts a process that holds this one's output; true in that process when
// the platform forks (it is to go on as the descendant), false in this one.
bool start_descendant();
