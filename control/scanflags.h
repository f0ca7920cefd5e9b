// The two process-wide flags of the scan job: a crawl is running, and the user
// asked to stop it. Shared: the program has one page and one Stop. Set on the
// page's thread; the stop check reads them from any thread that waits.
#pragma once

bool scanInProgress();
void setScanInProgress(bool value);
bool cancelRequested();
void setCancelRequested(bool value);
