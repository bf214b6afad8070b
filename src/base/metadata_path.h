// Marks the functions a metadata answer runs.
//
// The host asks a plug-in for its metadata often and waits for the answer, so that run should
// map as few pages of code as it can: each first touch of a page costs a page fault, which is
// worth more than the run's own work. Functions marked as hot go to a section of their own,
// which the linker lays out beside the start-up code; marked, the whole answer runs from there
// instead of from wherever each file's code happened to land in a large executable.
#pragma once

#define TFD_METADATA_PATH [[gnu::hot]]
