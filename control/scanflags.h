// The two process-wide flags of the scan job: a crawl is running, and the user
// asked to stop it. Touched only on the page's thread.
#pragma once

bool scanInProgress();
void setScanInProgress(bool value);
bool cancelRequested();
void setCancelRequested(bool value);
