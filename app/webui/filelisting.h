// The file dialog's listing of one folder (GET /api/files): its folders and
// the files its chosen filter takes, for the dialog the page shows.
#pragma once

#include <string>

#include "app/webui/webserver.h"

struct Modal;

// The listing asked for by request ("dir", empty: startFolder; "filter", the
// index of a filter entry) for the open file dialog modal, or an error.
HttpResponse listFolder(const Modal* modal, const HttpRequest& request,
                        const std::string& startFolder);
