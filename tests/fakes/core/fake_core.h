#pragma once
// fake-core: a stand-in for the sing-box core with its command line
//   fake-core version | check -c <file> | run -c <file>
// Each mode lives in its own source file.

int fakeCoreVersion(int argc, char **argv);
int fakeCoreCheck(int argc, char **argv);
int fakeCoreRun(int argc, char **argv);
