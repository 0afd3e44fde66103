// The message list's "get mail" control: an icon button that gives way to a
// spinner in the same place while a fetch of all accounts runs. It follows
// the app-wide fetch state through "MailFetch.stateChanged".
//
// Main thread.
#pragma once

#include <QToolButton>
#include <QWidget>

namespace fm::ui {

class Spinner;

// The app-wide fetch controller as its views see it. The main menu's fetch
// control implements it and registers the one instance with `setShared`;
// it posts kStateChanged (sender: itself) whenever `isFetching` changes.
class MailFetchSource {
  public:
    static constexpr const char* kStateChanged = "MailFetch.stateChanged";
    virtual ~MailFetchSource() = default;
    virtual bool isFetching() const = 0;
    // Does nothing while a fetch runs; otherwise starts one for all accounts.
    virtual void fetchAll() = 0;

    static MailFetchSource* shared();
    static void setShared(MailFetchSource* source);
};

class FetchButton : public QWidget {
    Q_OBJECT

  public:
    explicit FetchButton(QWidget* parent = nullptr);

    void update();
    QToolButton* button() const { return button_; }
    Spinner* spinner() const { return spinner_; }
    // Alpha 0: the button keeps its place and paints nothing.
    bool buttonPaintsNothing() const;

    QSize sizeHint() const override;

  private:
    void applySize();

    QToolButton* button_;
    Spinner* spinner_;
};

}  // namespace fm::ui
