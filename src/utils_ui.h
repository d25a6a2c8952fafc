#pragma once

// The utilities that reach the program's windows: the main window and window
// activation. UI code only.

class QEvent;
class QString;
class QWidget;

void BringWindowToFront(QWidget* widget);
// The main window as a plain widget; null when there is none.
QWidget* FindMainWindow();
// Hands the event to the main window's queue; deleted when there is none.
void PostToMainWindow(QEvent* event);
// Delivers the event at once; false when there is no main window or it did
// not take the event.
bool SendToMainWindow(QEvent* event);
// The toolkit's own dialogs (fonts, colours, folders) and buttons speak the
// program's language, where its translations are installed.
void LoadToolkitTranslations();
// Shows a file, selected, or a folder in the desktop's file manager; where
// the desktop cannot, tells the user the failure followed by the path.
void ShowInFileManager(QWidget* parent, const QString& path, const QString& failure);
