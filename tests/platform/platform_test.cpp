/*
 * Checks GUIDs, result codes and the scripted fakes used in place of real system services: a
 * memory stream, a page window, a message pump, a DDE client and a file dialog. With the fakes, a
 * test sets state or answers, makes calls and then reads back what was recorded. The order of
 * calls matters, because recorded lists are compared by position and reading or dispatching can
 * move the pump's clock.
 */
#include <gtest/gtest.h>

#include "platform/com.h"
#include "platform/fakes.h"

namespace {

using namespace platform;

TEST(Guid, ParseAndFormat) {
    // Parsing takes lower-case digits while formatting gives upper case with braces, so a text
    // need not come back byte for byte.
    auto guid = GUID::parse("{51aae3e0-7486-11cf-a0c2-00aa0062be57}");
    ASSERT_TRUE(guid);
    EXPECT_EQ(guid->Data1, 0x51AAE3E0u);
    EXPECT_EQ(guid->Data2, 0x7486);
    EXPECT_EQ(guid->Data3, 0x11CF);
    EXPECT_EQ(guid->Data4[0], 0xA0);
    EXPECT_EQ(guid->Data4[7], 0x57);
    EXPECT_EQ(guid->toString(), "{51AAE3E0-7486-11CF-A0C2-00AA0062BE57}");
    EXPECT_EQ(*guid, IID_IActiveDesigner);
    EXPECT_EQ(GUID::parse("51AAE3E0-7486-11CF-A0C2-00AA0062BE57"), guid);
    // In order: empty, one digit short, a letter that is no hex digit, a wrong separator, and the
    // wrong kind of bracket.
    for (const char* bad :
         {"", "{51AAE3E0-7486-11CF-A0C2-00AA0062BE5}", "{51AAE3E0-7486-11CF-A0C2-00AA0062BE5G}",
          "{51AAE3E0x7486-11CF-A0C2-00AA0062BE57}", "(51AAE3E0-7486-11CF-A0C2-00AA0062BE57)"})
        EXPECT_FALSE(GUID::parse(bad)) << bad;
    // Here bad text gives a null GUID, where GUID::parse gives a result that tests false.
    EXPECT_TRUE(guidFromString("junk").isNull());
    EXPECT_NE(IID_IStream, IID_IDispatch);
    EXPECT_TRUE(IID_IUnknown < IID_IStream);
}

TEST(HResult, StandardValues) {
    EXPECT_EQ(S_OK, 0);
    EXPECT_EQ(S_FALSE, 1);
    // Failure codes have the top bit set and are negative as signed values, so they are cast
    // before being compared with unsigned literals.
    EXPECT_EQ(static_cast<uint32_t>(E_INVALIDARG), 0x80070057u);
    EXPECT_EQ(static_cast<uint32_t>(E_UNEXPECTED), 0x8000FFFFu);
    EXPECT_EQ(static_cast<uint32_t>(E_NOINTERFACE), 0x80004002u);
    EXPECT_EQ(static_cast<uint32_t>(E_OUTOFMEMORY), 0x8007000Eu);
    EXPECT_EQ(static_cast<uint32_t>(SELFREG_E_TYPELIB), 0x80040200u);
    EXPECT_EQ(static_cast<uint32_t>(SELFREG_E_CLASS), 0x80040201u);
    // S_FALSE is 1 and counts as success; a caller that must tell it from S_OK has to compare the
    // value itself.
    EXPECT_TRUE(SUCCEEDED(S_FALSE));
    EXPECT_TRUE(FAILED(E_UNEXPECTED));
}

TEST(MemoryStream, WritesThenReads) {
    MemoryStream stream;
    ULONG count = 0;
    EXPECT_EQ(stream.Write("abcdef", 6, &count), S_OK);
    EXPECT_EQ(count, 6u);
    char buffer[8] = {};
    // Reading begins at the first byte although six were just written, so writing does not move
    // the read position. The second read asks for 4, finds the 2 that are left and reports the
    // short count with S_FALSE.
    EXPECT_EQ(stream.Read(buffer, 4, &count), S_OK);
    EXPECT_EQ(std::string(buffer, count), "abcd");
    EXPECT_EQ(stream.Read(buffer, 4, &count), S_FALSE);
    EXPECT_EQ(std::string(buffer, count), "ef");
    void* unknown = nullptr;
    EXPECT_EQ(stream.QueryInterface(IID_IStream, &unknown), S_OK);
    EXPECT_EQ(unknown, static_cast<IStream*>(&stream));
    // The pointer still holds the stream from the call above, so the null check proves that a
    // refused query clears it.
    EXPECT_EQ(stream.QueryInterface(IID_IDispatch, &unknown), E_NOINTERFACE);
    EXPECT_EQ(unknown, nullptr);
    // The count was 2 before this write, so 0 shows that a failed write resets it. The six stored
    // bytes stay, even though they have been read.
    stream.failWritesWith(STG_E_WRITEFAULT);
    EXPECT_EQ(stream.Write("x", 1, &count), STG_E_WRITEFAULT);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(stream.bytes().size(), 6u);
}

TEST(FakePageWindow, RecordsCallsAndKeepsTexts) {
    FakePageWindow page;
    page.removeItem(item::FolderImage);
    EXPECT_TRUE(page.hasItem(item::SiteUrl));
    EXPECT_FALSE(page.hasItem(item::FolderImage));
    page.setItemText(item::StatusText, "one");
    // Setting the text of a removed item is recorded but not stored, which is why reading it back
    // below gives an empty text.
    page.setItemText(item::FolderImage, "ignored");
    page.enableItem(item::StatusGroup, true);
    page.messageBox("text", std::nullopt, MB_OK);
    page.messageBox("other", "Error", MB_OK);
    page.appMessageBox("app", MB_OK);
    page.invalidateItem(item::StatusText, true);
    page.updateItem(item::StatusText);
    EXPECT_EQ(page.getItemText(item::StatusText), "one");
    EXPECT_EQ(page.getItemText(item::FolderImage), "");
    EXPECT_TRUE(page.isEnabled(item::StatusGroup));
    // An entry is the method name, the item number and the arguments; a box without a caption
    // shows "-" before the bar. removeItem and isEnabled leave no entry.
    std::vector<std::string> expected = {"hasItem 202",
                                         "hasItem 203",
                                         "setItemText 213 one",
                                         "setItemText 203 ignored",
                                         "enableItem 214 1",
                                         "messageBox -|text",
                                         "messageBox Error|other",
                                         "appMessageBox app",
                                         "invalidateItem 213 1",
                                         "updateItem 213",
                                         "getItemText 213",
                                         "getItemText 203"};
    EXPECT_EQ(page.calls(), expected);
    ASSERT_EQ(page.boxes().size(), 3u);
    EXPECT_FALSE(page.boxes()[0].caption);
    EXPECT_EQ(*page.boxes()[1].caption, "Error");
    EXPECT_TRUE(page.boxes()[2].applicationModal);
    // The text meant for FolderImage is not listed, as it was not set on StatusText.
    EXPECT_EQ(page.statusTexts(), std::vector<std::string>{"one"});
}

TEST(FakeMessagePump, ScriptedMessagesAndClock) {
    FakeMessagePump pump;
    int handled = 0;
    EXPECT_FALSE(pump.hasMessage());
    pump.dispatchOne();  // nothing waits: nothing happens
    // The 30 is added to the clock when the message is dispatched, not when it is posted: the
    // clock reads 0 after both posts and 30 after the first dispatch.
    pump.post([&] { ++handled; }, 30);
    pump.post([&] { handled += 10; });
    EXPECT_EQ(pump.tickCount(), 0u);
    pump.dispatchOne();
    EXPECT_EQ(pump.tickCount(), 30u);
    pump.advance(5);
    EXPECT_EQ(pump.tickCount(), 35u);
    pump.dispatchOne();
    // 1 from the first message plus 10 from the second. The dispatch on the empty queue is not
    // counted, so the total below is 2.
    EXPECT_EQ(handled, 11);
    EXPECT_EQ(pump.dispatched(), 2);
    // The step is applied after a reading: the next one still gives 35 and the one after it 42.
    pump.setTickStep(7);
    EXPECT_EQ(pump.tickCount(), 35u);
    EXPECT_EQ(pump.tickCount(), 42u);
}

TEST(FakeDdeClientAndDialog, RecordAndAnswer) {
    FakeDdeClient dde;
    // A request without an answer fails but is still recorded, so the second request is found at
    // index 1.
    EXPECT_FALSE(dde.request("svc", "", "item", CF_TEXT, 1000));
    dde.answer = "c:\\doc.htm";
    EXPECT_EQ(dde.request("svc", "t", "item", CF_TEXT, 10), "c:\\doc.htm");
    ASSERT_EQ(dde.requests.size(), 2u);
    EXPECT_EQ(dde.requests[1].topic, "t");
    EXPECT_EQ(dde.requests[1].timeoutMs, 10u);

    FakeFileDialog dialog;
    // A run takes the next answer. The second run gets the scripted nullopt, the third finds the
    // list used up, and both look the same to the caller.
    dialog.answers = {std::string("/a.htm"), std::nullopt};
    FileDialogRequest request;
    request.defaultExtension = "htm";
    EXPECT_EQ(dialog.run(request), "/a.htm");
    EXPECT_FALSE(dialog.run(request));
    EXPECT_FALSE(dialog.run(request));
    EXPECT_EQ(dialog.requests.size(), 3u);
}

}  // namespace
