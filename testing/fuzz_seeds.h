// A fuzz target proves that its seeds reach the code it is named for: the target calls fuzzing::Reached() once an
// input got there (past connection and headers, a frame decoded, a picture drawn). Before any other input, the
// fuzzer and the replay in the test build run every seed of the target's corpus in the tree and abort on the first
// one that does not get there, so a target whose seeds stop at its front door fails loudly instead of running blind.
#pragma once

namespace fuzzing {

// Marks the input being run as having reached the target's code (any thread may call it).
void Reached();

// Runs one input through the target as libFuzzer would (an exactly sized copy); true when it reached the code.
bool RunInput(const unsigned char* data, unsigned long size);

}  // namespace fuzzing
