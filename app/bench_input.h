#pragma once
// The start-up benchmark drives a running client through its standard input, as a user
// would through the window: only in a test build, and only with QELM_BENCH_INPUT set.
// The line "tab N" taps the dashboard's tab N; once the tab has been painted the
// client prints "tab N <ms since start>".

class DashboardScreen;

namespace bench_input {

// The dashboard the lines act on (the latest one shown); reading starts with the first.
void attach(DashboardScreen *dashboard);

} // namespace bench_input
