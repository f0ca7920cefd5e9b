// The file utilities by job: working directories, file input and output, the
// error slot and the string edits.
#pragma once

#include "support/errorslot.h"
#include "support/fileio.h"
#include "support/stutil.h"
#include "support/workdirs.h"
