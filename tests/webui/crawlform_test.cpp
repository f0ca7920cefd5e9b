// The crawl controls panel's fields: each value passes the check of its
// command-line option, an empty one gives the default, and one that fails
// leaves the control as it was.
#include "app/webui/crawlform.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "support/json.h"

namespace {

CrawlControls taken(const std::map<std::string, std::string>& form, CrawlControls c = {}) {
    takeCrawlControls(form, c);
    return c;
}

TEST(CrawlForm, RetrievalFieldsPassTheOptionsChecks) {
    CrawlControls set;  // what a field that fails leaves in place
    set.connections = 5;
    set.keepAlive = 0;
    set.hostConnections = 3;
    set.rate = 2.5;
    set.retries = 4;
    set.maxRetryWait = 30;
    struct Case {
        const char* field;
        const char* value;
        // The control after it, read back as the page shows it.
        const char* shown;
    };
    const Case cases[] = {
        {"connections", "8", "8"},
        {"connections", "", ""},  // the setting in force
        {"connections", "0", "5"},
        {"connections", "65", "5"},
        {"connections", "2x", "5"},
        {"keep-alive", "1", "1"},
        {"keep-alive", "0", "0"},
        {"keep-alive", "", ""},
        {"keep-alive", "yes", "0"},
        {"host-connections", "64", "64"},
        {"host-connections", "", ""},
        {"host-connections", "0", "3"},
        {"rate", "0.5", "0.5"},
        {"rate", "", ""},
        {"rate", "0", "2.5"},
        {"rate", "1001", "2.5"},
        {"rate", "-1", "2.5"},
        {"retries", "0", "0"},
        {"retries", "", "2"},
        {"retries", "11", "4"},
        {"max-retry-wait", "3600", "3600"},
        {"max-retry-wait", "", "60"},
        {"max-retry-wait", "3601", "30"},
        {"max-retry-wait", "1.5", "30"},
    };
    for (const Case& c : cases) {
        const CrawlControls got = taken({{std::string("control-") + c.field, c.value}}, set);
        JsonWriter out;
        out.beginObject();
        writeCrawlControls(out, got);
        out.endObject();
        // The member of the field's own name ("max-retry-wait": "maxRetryWait").
        std::string name;
        for (const char* p = c.field; *p; ++p) {
            if (*p == '-' && p[1])
                name += static_cast<char>(toupper(*++p));
            else
                name += *p;
        }
        const std::string member = "\"" + name + "\":\"" + c.shown + "\"";
        EXPECT_NE(out.text().find(member), std::string::npos)
            << c.field << " " << c.value << ": " << out.text();
    }
}

TEST(CrawlForm, StoreFolderAndResumeAreTakenForTheRun) {
    const CrawlControls got =
        taken({{"control-store-folder", "/var/crawls/site one"}, {"control-resume", "1"}});
    EXPECT_EQ(got.storeFolder, "/var/crawls/site one");
    EXPECT_TRUE(got.resume);
    // The run's own: the saved control stays the default one.
    EXPECT_TRUE(got.isDefault());
    JsonWriter out;
    out.beginObject();
    writeCrawlControls(out, got);
    out.endObject();
    EXPECT_NE(out.text().find("\"storeFolder\":\"/var/crawls/site one\""), std::string::npos)
        << out.text();
    EXPECT_NE(out.text().find("\"resume\":true"), std::string::npos) << out.text();
    // Emptied and unchecked again.
    const CrawlControls back = taken({{"control-store-folder", ""}, {"control-resume", "0"}}, got);
    EXPECT_TRUE(back.storeFolder.empty());
    EXPECT_FALSE(back.resume);
    // A form without the fields (an older page) leaves them alone.
    EXPECT_EQ(taken({}, got), got);
}

}  // namespace
