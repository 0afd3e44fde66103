#include "mainwindow/MainMenu.h"

#include <QAction>
#include <QGuiApplication>
#include <QMenu>
#include <QMenuBar>

#include <vector>

#include "mainwindow/ActionRouting.h"
#include "platform/Localized.h"

namespace fm::ui {

namespace {

// One row of a menu table; a row without title is a separator.
struct Row {
    const char* title = nullptr;
    const char* action = nullptr;
    const char* key = nullptr;  // symbols, or none
};

QString appName() { return localized("app.name"); }

QString titleFor(const char* key) {
    const QString k = QString::fromUtf8(key);
    if (k.endsWith("%@")) return localizedFormat(key, {appName()});
    return localized(key);
}

QAction* addItem(QMenu* menu, ActionRouter& router, const char* title, const char* id, const QKeySequence& key = {}) {
    auto* action = menu->addAction(titleFor(title));
    action->setObjectName(QString::fromUtf8(title));
    router.attach(action, QString::fromUtf8(id));
    if (!key.isEmpty()) {
        action->setShortcut(key);
        // Keys act in every window, as the one menu bar of the app.
        action->setShortcutContext(Qt::ApplicationShortcut);
    }
    return action;
}

void addRows(QMenu* menu, ActionRouter& router, const std::vector<Row>& rows) {
    for (const Row& row : rows) {
        if (!row.title) {
            menu->addSeparator();
            continue;
        }
        addItem(menu, router, row.title, row.action, row.key ? keyEquivalent(QString::fromUtf8(row.key)) : QKeySequence());
    }
}

void addStandard(QMenu* menu, ActionRouter& router, const char* title, const char* id, QKeySequence::StandardKey key) {
    QAction* action = addItem(menu, router, title, id);
    action->setShortcuts(key);
    action->setShortcutContext(Qt::ApplicationShortcut);
}

QMenu* addTopLevel(QMenuBar* bar, const char* identifier, const QString& title) {
    auto* menu = new QMenu(title, bar);
    menu->setObjectName(QString::fromUtf8(identifier));
    menu->menuAction()->setObjectName(QString::fromUtf8(identifier));
    bar->addMenu(menu);
    return menu;
}

// A template submenu: filled each time it opens by the templates' menu
// controller; built empty here.
QMenu* addTemplateMenu(QMenu* parent, const char* title) {
    auto* sub = new QMenu(localized(title), parent);
    sub->setObjectName(QString::fromUtf8(title));
    sub->menuAction()->setObjectName(QString::fromUtf8(title));
    parent->addMenu(sub);
    return sub;
}

}  // namespace

QKeySequence keyEquivalent(const QString& symbols) {
    QStringList parts;
    QString key;
    bool meta = false, alt = false, shift = false, ctrl = false;
    if (symbols.endsWith(QLatin1String("Space"))) {
        key = "Space";
    }
    const QString mods = key.isEmpty() ? symbols : symbols.chopped(5);
    for (qsizetype i = 0; i < mods.size(); ++i) {
        const QChar c = mods[i];
        switch (c.unicode()) {
            case 0x2318: ctrl = true; continue;   // ⌘
            case 0x21E7: shift = true; continue;  // ⇧
            case 0x2325: alt = true; continue;    // ⌥
            case 0x2303: meta = true; continue;   // ⌃
            case 0x232B: key = "Backspace"; continue;
            case 0x2190: key = "Left"; continue;
            case 0x2192: key = "Right"; continue;
            default: key = QString(c).toUpper(); continue;
        }
    }
    if (meta) parts << "Meta";
    if (ctrl) parts << "Ctrl";
    if (alt) parts << "Alt";
    if (shift) parts << "Shift";
    parts << key;
    return QKeySequence::fromString(parts.join('+'), QKeySequence::PortableText);
}

QMenuBar* buildMainMenu(ActionRouter& router) {
    auto* bar = new QMenuBar;
    bar->setObjectName("mainMenu");

    // The first menu stands for the app: about, settings, lock and quit.
    QMenu* app = addTopLevel(bar, "menu.app", appName());
    addRows(app, router, {
        {"menu.about %@", "showAbout:"},
        {"menu.acknowledgements", "showAcknowledgements:"},
        {},
        {"menu.settings", "showSettings:", "⌘,"},
        {},
        {"menu.lock %@", "toggleLock:", "⌃⌘L"},
        {},
        {"menu.quit %@", "terminate:", "⌘Q"},
    });

    QMenu* file = addTopLevel(bar, "menu.file", localized("menu.file"));
    addRows(file, router, {{"menu.new_message", "composeNew:", "⌘N"}});
    addTemplateMenu(file, "menu.newFromTemplate.title");
    addRows(file, router, {
        // Ctrl+Alt+Backspace can end the X server: no key here.
        {"menu.discard_draft", "discardDraft:"},
        {"menu.attach_file", "attachFile:", "⇧⌘A"},
        {"menu.insert_image", "insertImage:"},
        {"menu.close_window", "performClose:", "⌘W"},
        {},
        {"menu.add_account", "addAccount:"},
        {"menu.new_local_folder", "newLocalFolder:"},
        {},
        {"menu.import_apple_mail", "importAppleMail:"},
        {"menu.import_mbox", "importMbox:"},
        {},
        {"menu.export_mailbox", "exportMailbox:"},
        {"menu.save_as_eml", "saveAsEml:", "⇧⌘S"},
        {"menu.export_invoices", "exportInvoices:"},
        {},
        {"menu.print", "printMessage:", "⌘P"},
    });

    QMenu* edit = addTopLevel(bar, "menu.edit", localized("menu.edit"));
    addStandard(edit, router, "menu.undo", "undo:", QKeySequence::Undo);
    addStandard(edit, router, "menu.redo", "redo:", QKeySequence::Redo);
    edit->addSeparator();
    addStandard(edit, router, "menu.cut", "cut:", QKeySequence::Cut);
    addStandard(edit, router, "menu.copy", "copy:", QKeySequence::Copy);
    addStandard(edit, router, "menu.paste", "paste:", QKeySequence::Paste);
    addRows(edit, router, {{"menu.paste_match_style", "pasteAsPlainText:", "⌥⇧⌘V"}});
    addStandard(edit, router, "menu.select_all", "selectAll:", QKeySequence::SelectAll);
    addRows(edit, router, {
        {},
        {"compose.templates.menu", "insertTemplate:", "⌥⌘T"},
        {"compose.saveTemplate.menu", "saveAsTemplate:"},
        {},
        {"compose.quote.edit", "editQuotedOriginal:"},
        {"compose.quote.remove", "removeQuotedOriginal:"},
        {},
        {"menu.find", "startSearch:", "⌘F"},
        {"menu.command_palette", "showCommandPalette:", "⌘K"},
    });

    // Alt+arrows, as Ctrl+Alt+arrows switch workspaces on the desktops;
    // swapped in a right-to-left layout.
    const bool rtl = QGuiApplication::layoutDirection() == Qt::RightToLeft;
    QMenu* view = addTopLevel(bar, "menu.view", localized("menu.view"));
    addRows(view, router, {
        {"menu.view.grouped", "toggleConversations:", "⌥⌘K"},
        {"list.filter.unread_only", "toggleUnreadOnly:", "⌃⌘U"},
        {"menu.view.unified_inbox", "toggleUnifiedInbox:"},
        {},
        {"menu.view.toggle_sidebar", "toggleSidebarRail:", "⌃⌘S"},
        {"menu.view.show_list", "showSingleList:", rtl ? "⌥→" : "⌥←"},
        {"menu.view.show_message", "showSingleMessage:", rtl ? "⌥←" : "⌥→"},
        {"menu.view.toggle_toolbar", "toggleToolbarShown:"},
        {},
        {"menu.view.expand_all", "expandAllConversations:"},
        {"menu.view.collapse_all", "collapseAllConversations:"},
        {},
        {"menu.show_original", "showOriginal:", "⌥⌘U"},
        {},
        {"menu.zoom_in", "zoomBodyIn:", "⌘+"},
    });
    // Hidden items get no keys in Qt: the shown zoom-in item carries ⌘= as
    // its second key, and the hidden item keeps the row in its place.
    QAction* zoomIn = view->actions().last();
    zoomIn->setShortcuts({keyEquivalent("⌘+"), keyEquivalent("⌘=")});
    QAction* hiddenZoom = addItem(view, router, "menu.zoom_in", "zoomBodyIn:");
    hiddenZoom->setObjectName("menu.zoom_in.hidden");
    hiddenZoom->setVisible(false);
    addRows(view, router, {
        {"menu.zoom_out", "zoomBodyOut:", "⌘-"},
        {"menu.zoom_reset", "resetBodyZoom:", "⌘0"},
    });

    QMenu* mailbox = addTopLevel(bar, "menu.mailbox", localized("menu.mailbox"));
    addRows(mailbox, router, {
        {"menu.fetch_all", "fetchAllMail:", "⇧⌘N"},
        {},
        {"mailbox.mark_all_read", "markAllRead:", "⌥⇧⌘C"},
        {},
        {"mailbox.empty_trash", "emptyTrash:", "⇧⌘⌫"},
        {"mailbox.empty_junk", "emptyJunk:", "⌥⌘J"},
    });

    QMenu* message = addTopLevel(bar, "menu.message", localized("menu.message"));
    const std::vector<Row> messageRows = {
        {"menu.reply", "replyMessage:", "⌘R"},
        {"menu.reply_all", "replyAllMessage:", "⇧⌘R"},
        {"menu.forward", "forwardMessage:", "⇧⌘F"},
        {"action.archive", "archiveMessages:", "⌃⌘A"},
        {"action.trash", "trashMessages:", "⌘⌫"},
        {"action.junk", "junkMessages:", "⇧⌘J"},
        {"menu.toggle_read", "toggleRead:", "⇧⌘U"},
        {"menu.toggle_flag", "toggleFlag:", "⇧⌘L"},
        {"menu.snooze", "snoozeMessages:"},
        {"menu.move_to", "moveMessages:", "⇧⌘M"},
    };
    for (const Row& row : messageRows) {
        addRows(message, router, {row});
        if (QLatin1String(row.action) == QLatin1String("forwardMessage:")) {
            addTemplateMenu(message, "reader.replyWithTemplate.title");
            addRows(message, router, {{"menu.send_again", "sendAgain:", "⇧⌘D"}});
        }
    }
    addRows(message, router, {
        {},
        {"action.invoice_confirm", "confirmInvoices:"},
        {"action.invoice_reject", "rejectInvoices:"},
        {},
        {"menu.all_headers", "showAllHeaders:", "⇧⌘H"},
    });

    QMenu* format = addTopLevel(bar, "menu.format", localized("menu.format"));
    addRows(format, router, {
        {"compose.format.bold", "toggleBold:", "⌘B"},
        {"compose.format.italic", "toggleItalic:", "⌘I"},
        {"compose.format.underline", "toggleUnderline:", "⌘U"},
        {"compose.format.strikethrough", "toggleStrikethrough:", "⇧⌘X"},
        {"compose.format.bullets", "toggleBulletList:", "⇧⌘8"},
        {"compose.format.numbers", "toggleNumberedList:", "⇧⌘7"},
        {"compose.format.quote", "toggleQuote:", "⌘'"},
        {"compose.format.link", "editLink:", "⌥⌘K"},
        {},
        {"compose.format.align_left", "alignLeft:", "⌘{"},
        {"compose.format.align_center", "alignCenter:", "⌘|"},
        {"compose.format.align_right", "alignRight:", "⌘}"},
        {},
        {"compose.format.indent", "indentParagraphs:", "⌘]"},
        {"compose.format.outdent", "outdentParagraphs:", "⌘["},
    });

    QMenu* window = addTopLevel(bar, "menu.window", localized("menu.window"));
    addRows(window, router, {{"menu.minimize", "performMiniaturize:", "⌘M"}});

    QMenu* help = addTopLevel(bar, "menu.help", localized("menu.help"));
    addRows(help, router, {
        {"menu.guide", "showGuide:", "⌘?"},
        {"menu.keyboard_shortcuts", "showKeyboardShortcuts:", "⌘/"},
        {"menu.onboarding", "showOnboarding:"},
        {},
        {"menu.send_feedback", "sendFeedback:"},
    });

    for (QMenu* m : {app, file, edit, view, mailbox, message, format, window, help}) router.validateOnShow(m);
    return bar;
}

QMenu* findMenu(QMenuBar* bar, const QString& identifier) {
    for (QAction* a : bar->actions()) {
        if (a->objectName() == identifier) return a->menu();
    }
    return nullptr;
}

QAction* findAction(QMenuBar* bar, const QString& id) {
    for (QMenu* m : bar->findChildren<QMenu*>()) {
        for (QAction* a : m->actions()) {
            if (actionId(*a) == id) return a;
        }
    }
    return nullptr;
}

}  // namespace fm::ui
