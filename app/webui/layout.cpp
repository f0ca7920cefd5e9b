/*
 * Turns two tables of controls into the page's HTML and its style sheet. pageHtml writes an
 * element for each table row between blocks of fixed markup, and pageCss writes a rule that places
 * each of those elements, in pixels worked out from dialog units. The two outputs meet only
 * through the ids, so both must come from the same tables. Each call builds a new string, and no
 * state is kept between calls.
 */
#include "app/webui/layout.h"

#include <cstdio>

#include "app/webui/crawlform.h"

namespace {

// Dialog units of an 8-point dialog font, in pixels of the page's font.
constexpr double kPxPerUnitX = 1.5 * 1.25;
// Height has its own factor because a dialog unit is a quarter of the average character's width
// across but an eighth of its height down. So 14 units are 26.25 px across and 28.4375 px down.
constexpr double kPxPerUnitY = 1.625 * 1.25;

// controlHtml picks the element by kind. A kind added here needs a case there, or its control gets
// a rule in the style sheet but no element on the page.
enum class Kind { Group, Label, Edit, Button, Status, Select };

// One row of a dialog table. The pointers refer to string literals, so nothing is owned or freed.
// The strings go into the markup unescaped: text must hold no < or &, and an id no quote.
struct Control {
    Kind kind;
    // Serves as the element's id and as the #id selector of its rule, so it must be unique across
    // both dialogs, which share one page.
    const char* id;
    // Shown by groups, labels and buttons; the other kinds ignore it.
    const char* text;
    // Dialog units from the dialog's upper left corner, also for a control that lies inside a
    // group.
    int x, y, w, h;
    const char* labelFor;  // a label's edit
};

// Dialog 200, in the order of the resource.
const Control kDialog200[] = {
    {Kind::Group, "group-config", "Arbormap Configuration", 10, 15, 251, 155, nullptr},
    {Kind::Label, "label-site", "Site URL (Enter a complete URL)", 25, 32, 106, 8, "item-202"},
    {Kind::Edit, "item-202", "", 20, 45, 166, 12, nullptr},
    {Kind::Button, "item-217", "Browse ...", 201, 43, 50, 14, nullptr},
    {Kind::Label, "label-page-image", "Image used for Page Icon.", 24, 65, 84, 8, "item-201"},
    {Kind::Edit, "item-201", "", 20, 77, 166, 12, nullptr},
    {Kind::Button, "item-206", "Browse...", 200, 77, 50, 14, nullptr},
    {Kind::Label, "label-folder-image", "Image used for Folder Icon", 24, 97, 85, 8, "item-203"},
    {Kind::Edit, "item-203", "", 20, 109, 165, 14, nullptr},
    {Kind::Button, "item-207", "Browse...", 200, 109, 50, 14, nullptr},
    {Kind::Label, "label-outline", "File created to hold the Dynamic HTML Arbormap", 23, 129, 164,
     8, "item-204"},
    {Kind::Edit, "item-204", "", 19, 141, 165, 14, nullptr},
    {Kind::Button, "item-208", "Browse...", 199, 141, 50, 14, nullptr},
    {Kind::Edit, "item-215", "", 206, 26, 40, 14, nullptr},
    {Kind::Button, "item-211", "Start Scanning", 12, 177, 118, 28, nullptr},
    {Kind::Button, "item-216", "Stop Scanning", 137, 177, 118, 28, nullptr},
    {Kind::Group, "item-214", "Scanning Status", 13, 212, 244, 51, nullptr},
    {Kind::Status, "item-213", "", 24, 226, 223, 30, nullptr},
    // Beyond the original dialog: the outline's style and the sitemap file.
    {Kind::Group, "group-output", "Outline and sitemap", 10, 270, 251, 62, nullptr},
    {Kind::Label, "label-style", "Outline style", 24, 286, 60, 8, "item-218"},
    {Kind::Select, "item-218", "", 90, 283, 95, 14, nullptr},
    {Kind::Label, "label-sitemap", "Sitemap file (http and https sites; optional)", 23, 301, 164,
     8, "item-219"},
    {Kind::Edit, "item-219", "", 19, 312, 165, 14, nullptr},
};
// The controls are placed absolutely and do not stretch the dialog, so its size must be given. The
// lowest group ends at 270 + 62 = 332, within the 340; a control added below it needs a greater
// height. In pixels this is 506.25 by 690.625, written as 506px and 691px.
constexpr int kDialog200Width = 270, kDialog200Height = 340;

// Dialog 1, the About box.
const Control kDialog1[] = {
    {Kind::Status, "about-icon", "", 10, 10, 20, 20, nullptr},
    {Kind::Label, "about-name", "Arbormap Control, Version 1.0", 40, 10, 170, 8, nullptr},
    {Kind::Label, "about-note", "Outlines a web site as a page of folders and links.", 40, 25, 170,
     8, nullptr},
    {Kind::Button, "about-item-1", "OK", 221, 7, 32, 14, nullptr},
};
// The size of the area below the caption, which is outside this height. The button's right edge is
// at 221 + 32 = 253, within the 260.
constexpr int kDialog1Width = 260, kDialog1Height = 55;

// Rounds to whole pixels, an exact half going to the even neighbour in the usual rounding mode: 20
// units across are 37.5 and give 38px. With no decimals written, a locale's decimal comma cannot
// get into the style sheet.
std::string px(double units, double scale) {
    char text[32];
    std::snprintf(text, sizeof text, "%.0fpx", units * scale);
    return text;
}

// Gives the element of one control without its place, which controlCss supplies through the id.
// Controls come out as siblings, group boxes included, so the order of the table is also the tab
// order and the painting order. A group must therefore stand before the controls drawn over it.
std::string controlHtml(const Control& c) {
    // A std::string, so that == below compares characters and + can join literals to it.
    std::string id = c.id;
    switch (c.kind) {
        case Kind::Group:
            // The fieldset holds nothing but its legend. Disabling item-214 thus greys the legend
            // without touching the status text that lies in its frame, and pointer-events:none in
            // .group lets clicks through to what it overlaps.
            return "<fieldset id=\"" + id + "\" class=\"group\"" +
                   (id == "item-214" ? " disabled" : "") + "><legend>" + c.text +
                   "</legend></fieldset>\n";
        case Kind::Label:
            // A click on a real label moves the focus to its field. The About box's lines belong
            // to no field and become plain div elements.
            if (c.labelFor)
                return "<label id=\"" + id + "\" class=\"label\" for=\"" + c.labelFor + "\">" +
                       c.text + "</label>\n";
            return "<div id=\"" + id + "\" class=\"label\">" + c.text + "</div>\n";
        case Kind::Edit:
            // This field is in the page for script to find by its id, but the user can neither see
            // nor edit it. It still gets a rule from controlCss, which has no effect while it is
            // hidden.
            if (id == "item-215")
                return "<input id=\"item-215\" class=\"edit\" type=\"text\" hidden readonly "
                       "tabindex=\"-1\">\n";
            return "<input id=\"" + id + "\" class=\"edit\" type=\"text\" spellcheck=\"false\" " +
                   "autocomplete=\"off\">\n";
        case Kind::Select:
            // The choices are written here and not taken from the table, so a second Select would
            // offer the same two. Neither is marked as selected, so the browser starts with
            // classic.
            return "<select id=\"" + id + "\" class=\"edit\">"
                   "<option value=\"classic\">classic</option>"
                   "<option value=\"tree\">tree: titles, folders that open without "
                   "script</option></select>\n";
        case Kind::Button:
            // Without type="button" a button inside a form would submit it when clicked.
            return "<button id=\"" + id + "\" class=\"push\" type=\"button\">" + c.text +
                   "</button>\n";
        case Kind::Status:
            // The one Status that is a picture. Its 32 by 32 drawing is scaled into the table's 20
            // by 20 units, about 38 by 41 px, and aria-hidden keeps it from screen readers.
            if (id == "about-icon")
                return "<svg id=\"about-icon\" viewBox=\"0 0 32 32\" aria-hidden=\"true\">"
                       "<rect x=\"2\" y=\"3\" width=\"10\" height=\"8\" fill=\"#d8b24a\"/>"
                       "<rect x=\"14\" y=\"13\" width=\"10\" height=\"7\" fill=\"#d8b24a\"/>"
                       "<rect x=\"14\" y=\"23\" width=\"10\" height=\"7\" fill=\"#ffffff\" "
                       "stroke=\"#404040\"/>"
                       "<path d=\"M7 11v15h7M7 16h7\" stroke=\"#404040\" fill=\"none\"/></svg>\n";
            // Starts empty. With aria-live="polite" a screen reader speaks text put in later once
            // it is idle, and pre-wrap in .status keeps that text's line breaks.
            return "<div id=\"" + id + "\" class=\"status\" role=\"status\" " +
                   "aria-live=\"polite\"></div>\n";
    }
    // Each Kind has returned by now; only a value outside the enum gets here.
    return {};
}

// For item-202, at 20, 45 and 166 by 12 units, this gives left:38px, top:91px, width:311px and
// height:24px. The numbers count from the corner of .dialog or .frame, whose children the fixed
// rules position absolutely.
std::string controlCss(const Control& c) {
    return std::string("#") + c.id + "{left:" + px(c.x, kPxPerUnitX) +
           ";top:" + px(c.y, kPxPerUnitY) + ";width:" + px(c.w, kPxPerUnitX) +
           ";height:" + px(c.h, kPxPerUnitY) + "}\n";
}

// A raw string, so the quotes and the backslash of \1F4C1 reach the browser as written. [hidden]
// needs its !important because .overlay sets display:flex, which would otherwise beat the hidden
// attribute. .dialog and .dialog-1 .frame are position:relative to be the origin for the generated
// left and top, and border-box makes the generated sizes include borders and padding.
constexpr const char* kCss = R"CSS(
html{background:#3a6ea5;font:12px Tahoma,"MS Sans Serif","DejaVu Sans",Verdana,sans-serif;color:#000}
body{margin:16px}
button,input,select{font:inherit}
[hidden]{display:none!important}
.window{background:#d4d0c8;border:2px outset #fff;box-shadow:2px 2px 6px rgba(0,0,0,.4);width:max-content}
.caption{background:linear-gradient(90deg,#0a246a,#a6caf0);color:#fff;font-weight:bold;padding:3px 6px}
.sheet .body{padding:8px}
.tabs{display:flex;padding:0 8px;margin-top:6px}
.tab{border:1px solid #808080;border-bottom:none;background:#d4d0c8;padding:2px 10px;position:relative;top:1px;border-radius:3px 3px 0 0}
.dialog{position:relative;border:1px solid #808080;margin:0 8px;background:#d4d0c8}
.dialog>*{position:absolute;box-sizing:border-box;margin:0}
.label{white-space:nowrap;overflow:visible;line-height:1.2}
.edit{background:#fff;border:2px inset #e0e0e0;padding:0 3px}
.edit:disabled{background:#d4d0c8}
.push{background:#d4d0c8;border:2px outset #fff;padding:0}
.push:active{border-style:inset}
.group{border:1px groove #fff;padding:0;pointer-events:none}
.group legend{padding:0 3px;margin-left:6px;font-size:inherit}
.group:disabled legend{color:#808080;text-shadow:1px 1px #fff}
.status{white-space:pre-wrap;overflow:hidden;line-height:1.25}
.sheet-buttons{display:flex;gap:6px;justify-content:flex-end;padding:8px}
.sheet-buttons .push{min-width:75px;height:23px}
.sheet-buttons #about{margin-right:auto}
.panel{background:#d4d0c8;border:2px outset #fff;margin-top:12px;padding:8px;max-width:720px}
.panel h2{font-size:inherit;margin:0 0 6px}
#anchor{width:100%;box-sizing:border-box;font-family:monospace;height:3em}
#controls{margin:4px 0;padding-left:18px}
.notice{background:#ffffe1;border:1px solid #808080;padding:6px}
.overlay{position:fixed;inset:0;background:rgba(0,0,0,.25);display:flex;align-items:center;justify-content:center}
.overlay .body{padding:12px 16px;max-width:480px}
.overlay .buttons{display:flex;gap:6px;justify-content:center;padding:0 12px 12px}
.overlay .buttons .push{min-width:75px;height:23px}
#msgbox-text{white-space:pre-wrap;margin:4px 0}
.dialog-1 .frame{position:relative}
.dialog-1 .frame>*{position:absolute;box-sizing:border-box;margin:0}
#filedialog .body{display:grid;grid-template-columns:auto 1fr auto;gap:6px;align-items:center;width:460px}
#filedialog-dir{font-family:monospace;overflow:hidden;text-overflow:ellipsis;white-space:nowrap}
#filedialog-list{grid-column:1/4;height:220px;overflow:auto;background:#fff;border:2px inset #e0e0e0;margin:0;padding:2px;list-style:none}
#filedialog-list li{padding:1px 4px;cursor:default;white-space:nowrap}
#filedialog-list li.folder::before{content:"\1F4C1  "}
#filedialog-list li.selected{background:#0a246a;color:#fff}
#filedialog-name,#filedialog-filter{grid-column:2/4}
#filedialog-error{grid-column:1/4;color:#a00000;margin:0;min-height:1.2em}
#closed{color:#fff}
#page-error{color:#a00000;margin:0 8px 8px;min-height:1.2em}
)CSS";

}  // namespace

std::string pageCss() {
    std::string css = kCss;
    css += "#dialog-200{width:" + px(kDialog200Width, kPxPerUnitX) +
           ";height:" + px(kDialog200Height, kPxPerUnitY) + "}\n";
    for (const Control& c : kDialog200) css += controlCss(c);
    // The size goes on the inner frame and not on #dialog-1, so the caption above it takes no room
    // from the controls and does not shift them.
    css += ".dialog-1 .frame{width:" + px(kDialog1Width, kPxPerUnitX) +
           ";height:" + px(kDialog1Height, kPxPerUnitY) + "}\n";
    for (const Control& c : kDialog1) css += controlCss(c);
    return css;
}

std::string pageHtml(std::string_view tokenView) {
    // Copied because + below joins literals to a std::string. The token is put into the addresses
    // unescaped, which holds only while it has no character special to HTML or to a query.
    std::string token(tokenView);  // hexadecimal digits only
    // The browser sends the token back when it fetches the two addresses. The script tag is in the
    // head, but defer runs it after parsing, when the elements below exist. The empty data: icon
    // saves a request for a favicon.
    std::string html =
        "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
        "<title>Arbormap Control Properties</title>\n"
        "<link rel=\"icon\" href=\"data:,\">\n"
        "<link rel=\"stylesheet\" href=\"/app.css?token=" +
        token +
        "\">\n"
        "<script src=\"/app.js?token=" +
        token +
        "\" defer></script>\n"
        "</head><body>\n"
        "<div id=\"sheet\" class=\"window sheet\">\n"
        "<div class=\"caption\">Arbormap Control Properties</div>\n"
        "<div class=\"tabs\" role=\"tablist\"><span class=\"tab\" role=\"tab\" id=\"tab-200\" "
        "aria-selected=\"true\">General</span></div>\n"
        "<div id=\"dialog-200\" class=\"dialog\" role=\"tabpanel\" aria-labelledby=\"tab-200\">\n";
    // These must go inside the dialog-200 div opened just above, since .dialog>* positions only
    // its direct children; the next literal closes it.
    for (const Control& c : kDialog200) html += controlHtml(c);
    // The overlay and each box in it start hidden, so showing a box means unhiding both. The links
    // of the last scan's report have no address yet and are hidden too.
    html +=
        "</div>\n"
        "<div class=\"sheet-buttons\">"
        "<button id=\"about\" class=\"push\" type=\"button\">About...</button>"
        "<button id=\"sheet-ok\" class=\"push\" type=\"button\">OK</button>"
        "<button id=\"sheet-cancel\" class=\"push\" type=\"button\">Cancel</button>"
        "<button id=\"sheet-apply\" class=\"push\" type=\"button\">Apply</button></div>\n"
        "<p id=\"page-error\" role=\"alert\"></p>\n"
        "</div>\n"
        "<p id=\"closed\" hidden>The property page is closed. Reload this page to open it "
        "again.</p>\n" +
        crawlControlsHtml() +
        "<section id=\"runtime\" class=\"panel\">\n"
        "<h2><label for=\"anchor\">Run-time text of the control</label></h2>\n"
        "<textarea id=\"anchor\" readonly spellcheck=\"false\"></textarea>\n"
        "<p id=\"control-file\"></p>\n"
        "<p id=\"report-links\" hidden>Crawl report of the last scan: "
        "<a id=\"report-json\" target=\"_blank\">JSON</a>, "
        "<a id=\"report-csv\" target=\"_blank\">CSV</a>, "
        "<a id=\"report-txt\" target=\"_blank\">text</a></p>\n"
        "</section>\n"
        "<section id=\"registration\" class=\"panel\">\n"
        "<h2>Web Design-time Controls</h2>\n"
        "<p id=\"register-offer\" class=\"notice\" hidden>The Arbormap Control is not "
        "registered, so host editors do not offer it. "
        "<button id=\"register\" class=\"push\" type=\"button\">Register</button></p>\n"
        "<ul id=\"controls\"></ul>\n"
        "<p id=\"register-result\"></p>\n"
        "</section>\n"
        "<div id=\"overlay\" class=\"overlay\" hidden>\n"
        "<div id=\"msgbox\" class=\"window\" role=\"alertdialog\" aria-modal=\"true\" "
        "aria-labelledby=\"msgbox-caption\" aria-describedby=\"msgbox-text\" hidden>\n"
        "<div id=\"msgbox-caption\" class=\"caption\"></div>\n"
        "<div class=\"body\"><p id=\"msgbox-text\"></p></div>\n"
        "<div class=\"buttons\"><button id=\"msgbox-ok\" class=\"push\" "
        "type=\"button\">OK</button></div>\n"
        "</div>\n"
        "<div id=\"dialog-1\" class=\"window dialog-1\" role=\"dialog\" aria-modal=\"true\" "
        "aria-labelledby=\"dialog-1-caption\" hidden>\n"
        "<div id=\"dialog-1-caption\" class=\"caption\">About Arbormap Control</div>\n"
        "<div class=\"frame\">\n";
    // Direct children of the frame, as .frame>* requires.
    for (const Control& c : kDialog1) html += controlHtml(c);
    // The first two end tags close the frame and dialog-1, so the file dialog is a sibling inside
    // the same overlay. Its folder, list and filter choices are empty here and must be filled
    // before it is of use.
    html +=
        "</div></div>\n"
        "<div id=\"filedialog\" class=\"window\" role=\"dialog\" aria-modal=\"true\" "
        "aria-labelledby=\"filedialog-caption\" hidden>\n"
        "<div id=\"filedialog-caption\" class=\"caption\">Open</div>\n"
        "<div class=\"body\">\n"
        "<span>Look in:</span><span id=\"filedialog-dir\"></span>"
        "<button id=\"filedialog-up\" class=\"push\" type=\"button\">Up</button>\n"
        "<ul id=\"filedialog-list\" role=\"listbox\" aria-label=\"Files\"></ul>\n"
        "<label for=\"filedialog-name\">File name:</label>"
        "<input id=\"filedialog-name\" class=\"edit\" type=\"text\" spellcheck=\"false\" "
        "autocomplete=\"off\">\n"
        "<label for=\"filedialog-filter\">Files of type:</label>"
        "<select id=\"filedialog-filter\"></select>\n"
        "<p id=\"filedialog-error\" role=\"alert\"></p>\n"
        "</div>\n"
        "<div class=\"buttons\"><button id=\"filedialog-ok\" class=\"push\" "
        "type=\"button\">Open</button><button id=\"filedialog-cancel\" class=\"push\" "
        "type=\"button\">Cancel</button></div>\n"
        "</div>\n"
        "</div>\n"
        "</body></html>\n";
    return html;
}
