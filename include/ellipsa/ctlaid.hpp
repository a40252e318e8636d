// Ctlaid: the edit and list aids of the configuration pages (here and in the sonar's pages).
//
// Called from a page's change and click notifications on the window thread. The busy word belongs
// to the page (one per page, 0 at creation): while it is nonzero the page skips its handlers.
//
// Forms: `ValidReal` takes an optional sign, digits with at most one decimal point and an optional
// exponent ("1.5", "-2e3", "+.5", "12."), '.' as decimal point whatever the locale; a text still
// being typed that is no number yet ("", "-", ".", "1e", "1e-") gives 0, and so does "1.2.3".
// `ValidInt` takes an optional sign and digits ("-12"; not "1.0", not "-").
//
// On success both set the busy word, so that the page's own rewriting of its controls does not
// run the handlers again, and remember the edit and its text as typed. `RestoreWindowText` puts
// that text (and the cursor) back into the edit and clears the busy word; after `ValidInt`, which
// the callers do not follow with `RestoreWindowText`, the word is cleared at the next turn of the
// event loop (or by the page itself).
#pragma once

#include "ellipsa/export.hpp"

class QLineEdit;
class QAbstractItemView;

/// Nonzero when the edit's text is a usable real number (see above); 0 while *busy is set.
ELLIPSA_API int ValidReal(QLineEdit* edit, int* busy);
/// Nonzero when the edit's text is a whole number; 0 while *busy is set.
ELLIPSA_API int ValidInt(QLineEdit* edit, int* busy);
/// Puts back the text of the edit last passed to `ValidReal`, as the user typed it, and clears
/// the busy word.
ELLIPSA_API void RestoreWindowText();
/// The row of the list item under the mouse pointer (call from the list's click notification),
/// or -1 when the click hit no item.
ELLIPSA_API int GetClickedListItem(QAbstractItemView* list);
