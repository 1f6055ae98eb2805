/*
 * Implements the window's widget kinds and the keyboard focus mark they share. One
 * application-wide FocusMarkWatcher, installed on first need by TLabel::SetButton or a
 * TControlPicture, keeps a flag that key presses set and mouse presses clear; the paint events of
 * label-buttons, combo boxes, edits and the control picture read it through TFocusMark::Visible
 * and draw with TFocusMark::Draw. TLabel and TImage each feed their mouse events to a
 * TClickTracker, which decides when clicked() is emitted. FixedRowDelegate gives the combo box's
 * opened list and the check list rows of one height. TControlPicture maps control numbers 1..21 to
 * rows, columns and reading order, follows its highlight widgets to know the selected control, and
 * reports focus and selection to assistive technology.
 */
#include "app/Widgets.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <algorithm>
#include <cstdlib>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPointer>
#include <QPolygonF>
#include <QStyledItemDelegate>
#include <utility>

namespace {

// Rows of a fixed height, whatever the font asks for.
class FixedRowDelegate : public QStyledItemDelegate {
 public:
  FixedRowDelegate(int height, QObject* parent) : QStyledItemDelegate(parent), height_(height) {}
  void SetHeight(int h) { height_ = h; }
  // The width is what the style asks for; only the height is fixed. SetHeight alone does not lay
  // the rows out again, so callers follow it with doItemsLayout.
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    return {QStyledItemDelegate::sizeHint(option, index).width(), height_};
  }

 private:
  int height_;
};

// Watches every key and mouse press of the application for TFocusMark.
class FocusMarkWatcher : public QObject {
 public:
  bool visible = false;
  // want starts from the current state, so every event other than a key press or a mouse press
  // leaves the flag as it is. Only a change repaints, and only the focus widget, since it is the
  // only one that draws the mark. Returning false lets every event go on to its target.
  bool eventFilter(QObject*, QEvent* e) override {
    bool want = visible;
    if (e->type() == QEvent::KeyPress) want = true;
    else if (e->type() == QEvent::MouseButtonPress || e->type() == QEvent::MouseButtonDblClick) want = false;
    if (want != visible) {
      visible = want;
      if (QWidget* f = QApplication::focusWidget()) f->update();
    }
    return false;
  }
};

// Owned by the application; gone with it (a test may make another).
QPointer<FocusMarkWatcher> focusMarkWatcher;

}  // namespace

// ---------------------------------------------------------------- TFocusMark

void TFocusMark::Install() {
  // The QPointer turns null when its parent application is destroyed, so a later application gets
  // a new watcher; without an application nothing is installed.
  if (focusMarkWatcher || !qApp) return;
  focusMarkWatcher = new FocusMarkWatcher;
  focusMarkWatcher->setParent(qApp);
  qApp->installEventFilter(focusMarkWatcher);
}

// False until Install has run.
bool TFocusMark::Visible() { return focusMarkWatcher && focusMarkWatcher->visible; }

// Draws width nested one-pixel rings, each one pixel further in on every side; bottom() and
// right() are the last pixels inside the box. Example: a 100x20 box at 0,0 with width 2 gets rings
// over columns 0..99 and 1..98. The loop stops early once the box has shrunk to nothing.
void TFocusMark::Draw(QPainter& p, const QRect& box, const QColor& color, int width) {
  for (int i = 0; i < width; ++i) {
    const QRect r = box.adjusted(i, i, -i, -i);
    if (!r.isValid()) break;
    p.fillRect(QRect(r.left(), r.top(), r.width(), 1), color);
    p.fillRect(QRect(r.left(), r.bottom(), r.width(), 1), color);
    p.fillRect(QRect(r.left(), r.top(), 1, r.height()), color);
    p.fillRect(QRect(r.right(), r.top(), 1, r.height()), color);
  }
}

// ---------------------------------------------------------------- TClickTracker

void TClickTracker::Press(QMouseEvent* e) {
  // Other buttons neither start nor cancel a click. clicked_ is cleared so that a double-click
  // after this press counts as a press.
  if (e->button() != Qt::LeftButton) return;
  pressed_ = true;
  clicked_ = false;
}

void TClickTracker::DoubleClick(QMouseEvent* e) {
  // The second press of a double-click whose first half was a click here
  // starts nothing; otherwise it is an ordinary press.
  if (e->button() == Qt::LeftButton && clicked_) return;
  Press(e);
}

// A click needs a left press here and a release inside the widget's own rectangle. Example: press
// inside, drag out, release outside gives false, and the double-click press that may follow starts
// a new click.
bool TClickTracker::Release(QWidget* w, QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return false;
  const bool click = pressed_ && w->rect().contains(e->position().toPoint());
  pressed_ = false;
  clicked_ = click;
  return click;
}

// ---------------------------------------------------------------- TLabel

TLabel::TLabel(QWidget* parent) : QLabel(parent) {
  setAutoFillBackground(false);
  // Names, file names and versions come from outside: "<b>" or "&" in them
  // are characters to show, not markup.
  setTextFormat(Qt::PlainText);
}

void TLabel::SetButton(const QKeySequence& shortcut) {
  button_ = true;
  shortcut_ = shortcut;
  // Reached by Tab only: a click presses it without moving the focus.
  setFocusPolicy(Qt::TabFocus);
  // Installs the watcher, without which Visible() stays false and the mark is never drawn.
  TFocusMark::Install();
}

void TLabel::keyPressEvent(QKeyEvent* e) {
  // The keypad modifier is masked out so that Enter on the keypad counts; any other modifier, or
  // any other key, goes on to QLabel.
  if (button_ && (e->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier &&
      (e->key() == Qt::Key_Space || e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter)) {
    e->accept();
    emit clicked();
    return;
  }
  QLabel::keyPressEvent(e);
}

bool TLabel::event(QEvent* e) {
  // The tool tip is the description assistive technology reads.
  if (e->type() == QEvent::ToolTipChange) {
    QAccessibleEvent changed(this, QAccessible::DescriptionChanged);
    QAccessible::updateAccessibility(&changed);
  }
  return QLabel::event(e);
}

void TLabel::paintEvent(QPaintEvent* e) {
  QLabel::paintEvent(e);
  // The mark is drawn only on a label-button that has the focus while the keyboard is in use.
  if (!button_ || !hasFocus() || !TFocusMark::Visible()) return;
  // Inside the button's one-pixel frame, a second frame of its text colour.
  QPainter p(this);
  TFocusMark::Draw(p, rect(), FontColor(), 2);
}

void TLabel::SetFontColor(const QColor& c) {
  QPalette p = palette();
  p.setColor(QPalette::WindowText, c);
  setPalette(p);
}

QColor TLabel::FontColor() const { return palette().color(QPalette::WindowText); }

void TLabel::SetFill(const QColor& c) {
  QPalette p = palette();
  p.setColor(QPalette::Window, c);
  setPalette(p);
  // Filling is switched on here; SetTransparent switches it off but leaves the colour in the
  // palette, so Fill() still returns the last colour set.
  setAutoFillBackground(true);
}

QColor TLabel::Fill() const { return palette().color(QPalette::Window); }

void TLabel::SetTransparent() { setAutoFillBackground(false); }

void TLabel::mousePressEvent(QMouseEvent* e) {
  click_.Press(e);
  // Accepted whatever the button, so the press does not reach the parent widget.
  e->accept();
}

void TLabel::mouseDoubleClickEvent(QMouseEvent* e) {
  click_.DoubleClick(e);
  e->accept();
}

void TLabel::mouseReleaseEvent(QMouseEvent* e) {
  const bool click = click_.Release(this, e);
  e->accept();
  if (click) emit clicked();
}

// ---------------------------------------------------------------- TImage

TImage::TImage(QWidget* parent) : QLabel(parent) {
  setScaledContents(true);
  setAutoFillBackground(false);
}

void TImage::mousePressEvent(QMouseEvent* e) {
  click_.Press(e);
  e->accept();
}

void TImage::mouseDoubleClickEvent(QMouseEvent* e) {
  click_.DoubleClick(e);
  e->accept();
}

void TImage::mouseReleaseEvent(QMouseEvent* e) {
  const bool click = click_.Release(this, e);
  e->accept();
  if (click) emit clicked();
}

// The old pixmap goes at once. The new file is read now only if the image is visible; otherwise it
// waits for setVisible(true), a show event or a paint event.
void TImage::SetPictureFile(const QString& file, const char* format) {
  pictureFile_ = file;
  pictureFormat_ = format;
  setPixmap(QPixmap());
  if (isVisible()) DecodePicture();
}

void TImage::DecodePicture() {
  if (pictureFile_.isEmpty()) return;
  // The file name is emptied before reading, so a file is read at most once; a file that fails to
  // load leaves an empty pixmap and is not read again.
  const QString file = std::exchange(pictureFile_, QString());
  setPixmap(QPixmap(file, pictureFormat_));
}

void TImage::setVisible(bool visible) {
  // Decoded before QLabel shows the widget, so it is first drawn with its picture.
  if (visible) DecodePicture();
  QLabel::setVisible(visible);
}

void TImage::showEvent(QShowEvent* e) {
  DecodePicture();
  QLabel::showEvent(e);
}

void TImage::paintEvent(QPaintEvent* e) {
  DecodePicture();  // drawn without being shown, as by QWidget::grab
  QLabel::paintEvent(e);
}

// ---------------------------------------------------------------- TShape

TShape::TShape(QWidget* parent) : QWidget(parent), fill_(Qt::white), pen_(Qt::black) {}

void TShape::Setup(Kind kind, const QColor& fill, const QColor& pen, int penWidth) {
  kind_ = kind;
  fill_ = fill;
  pen_ = pen;
  // A negative pen width is taken as no outline.
  penWidth_ = penWidth < 0 ? 0 : penWidth;
  update();
}

void TShape::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const int pw = penWidth_;
  if (kind_ == Rectangle) {
    // Pixel-exact: the outline is the outer pw pixels of the box.
    p.fillRect(rect(), pw > 0 ? pen_ : fill_);
    const QRect inner = rect().adjusted(pw, pw, -pw, -pw);
    if (inner.isValid()) p.fillRect(inner, fill_);
    return;
  }
  p.setRenderHint(QPainter::Antialiasing, true);
  // A pen is stroked centred on the path, so the box is moved in by half the pen width to keep the
  // stroke inside the widget. Example: 80x40 with pw 2 gives a box 1 pixel in and a radius of 40/8
  // = 5.
  const qreal half = pw / 2.0;
  const QRectF box = QRectF(rect()).adjusted(half, half, -half, -half);
  const qreal radius = std::min(width(), height()) / 8.0;
  if (pw > 0) {
    QPen pen(pen_, pw);
    pen.setJoinStyle(Qt::MiterJoin);
    p.setPen(pen);
  } else {
    p.setPen(Qt::NoPen);
  }
  p.setBrush(fill_);
  p.drawRoundedRect(box, radius, radius);
}

// ---------------------------------------------------------------- TComboBox

TComboBox::TComboBox(QWidget* parent) : QComboBox(parent) {
  setEditable(false);
  setFrame(false);
  // The row limit after which the opened list scrolls.
  setMaxVisibleItems(8);
}

// The opened list is built when it is first opened: a window shows many
// lists and opens few of them.
void TComboBox::PreparePopup() {
  if (popupReady_) return;
  // Set first, so each list is prepared only once.
  popupReady_ = true;
  // A plain list below the face rather than a menu over it, so that the
  // row limit holds under every style.
  setStyleSheet(QStringLiteral("QComboBox { combobox-popup: 0; }"));
  // The delegate is a child of the view and goes with it; it takes the row height set so far.
  view()->setItemDelegate(new FixedRowDelegate(rowHeight_, view()));
  view()->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // The list takes the face's palette at its first opening; SetColors keeps it up to date
  // afterwards.
  view()->setPalette(palette());
}

void TComboBox::showPopup() {
  PreparePopup();
  QComboBox::showPopup();
}

// Any index outside 0..count()-1 becomes -1, no selection.
void TComboBox::SetItemIndex(int i) { setCurrentIndex(i >= 0 && i < count() ? i : -1); }

void TComboBox::SetColors(const QColor& face, const QColor& text) {
  QPalette p = palette();
  // All three colour groups get the same colours, so the box looks alike when disabled or in an
  // inactive window. Highlight and HighlightedText are text and face swapped, so the selected row
  // is drawn inverted.
  for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    p.setColor(group, QPalette::Button, face);
    p.setColor(group, QPalette::Base, face);
    p.setColor(group, QPalette::Window, face);
    p.setColor(group, QPalette::ButtonText, text);
    p.setColor(group, QPalette::Text, text);
    p.setColor(group, QPalette::WindowText, text);
    p.setColor(group, QPalette::Highlight, text);
    p.setColor(group, QPalette::HighlightedText, face);
  }
  setPalette(p);
  if (popupReady_) view()->setPalette(p);
}

void TComboBox::SetRowHeight(int pixels) {
  rowHeight_ = pixels;
  // Before the list is prepared, the height is only stored; PreparePopup passes it to the
  // delegate.
  if (!popupReady_) return;
  if (auto* d = dynamic_cast<FixedRowDelegate*>(view()->itemDelegate())) d->SetHeight(pixels);
  view()->doItemsLayout();
}

void TComboBox::keyPressEvent(QKeyEvent* e) {
  // Return opens the list, as Space, Alt+Down and F4 do.
  if ((e->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier &&
      (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter)) {
    showPopup();
    e->accept();
    return;
  }
  QComboBox::keyPressEvent(e);
}

// The base class is not called: the face, arrow and text are all drawn here.
void TComboBox::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QPalette& pal = palette();
  p.fillRect(rect(), pal.color(QPalette::Button));

  // The arrow: a small filled triangle in the text colour at the right.
  const int arrowBox = std::max(12, height() * 2 / 3);
  const QRectF arrow(width() - arrowBox, 0, arrowBox, height());
  const qreal aw = std::max<qreal>(6.0, arrowBox * 0.5);
  const qreal ah = aw / 2.0;
  const QPointF c = arrow.center();
  QPolygonF tri;
  tri << QPointF(c.x() - aw / 2, c.y() - ah / 2) << QPointF(c.x() + aw / 2, c.y() - ah / 2)
      << QPointF(c.x(), c.y() + ah / 2);
  p.setRenderHint(QPainter::Antialiasing, true);
  p.setPen(Qt::NoPen);
  p.setBrush(pal.color(QPalette::ButtonText));
  p.drawPolygon(tri);
  // Antialiasing is turned off again so that the text and the focus mark stay pixel-exact.
  p.setRenderHint(QPainter::Antialiasing, false);

  // The text starts 4 pixels from the left, stops at the arrow box and is cut short with an
  // ellipsis when too long.
  const QRect textBox = rect().adjusted(4, 0, -arrowBox, 0);
  p.setFont(font());
  p.setPen(pal.color(QPalette::ButtonText));
  const QString text = p.fontMetrics().elidedText(currentText(), Qt::ElideRight, textBox.width());
  p.drawText(textBox, Qt::AlignLeft | Qt::AlignVCenter, text);
  if (hasFocus() && TFocusMark::Visible()) TFocusMark::Draw(p, rect(), pal.color(QPalette::ButtonText), 2);
}

// ---------------------------------------------------------------- TCheckListBox

TCheckListBox::TCheckListBox(QWidget* parent) : QListWidget(parent) {
  // Uniform sizes fit the delegate, which gives every row the same height.
  setUniformItemSizes(true);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setItemDelegate(new FixedRowDelegate(rowHeight_, this));
}

void TCheckListBox::AddItem(const QString& name) {
  // The item belongs to the list through its parent argument; it can be ticked and starts
  // unticked.
  auto* item = new QListWidgetItem(name, this);
  item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
  item->setCheckState(Qt::Unchecked);
}

void TCheckListBox::SetChecked(int index, bool on) {
  // item() gives null for an index outside the list, so such a call does nothing.
  if (QListWidgetItem* it = item(index)) it->setCheckState(on ? Qt::Checked : Qt::Unchecked);
}

bool TCheckListBox::Checked(int index) const {
  const QListWidgetItem* it = item(index);
  return it && it->checkState() == Qt::Checked;
}

QString TCheckListBox::ItemText(int index) const {
  const QListWidgetItem* it = item(index);
  return it ? it->text() : QString();
}

void TCheckListBox::SetRowHeight(int pixels) {
  rowHeight_ = pixels;
  // Sets the delegate's height, then lays the rows out again so it takes effect.
  if (auto* d = dynamic_cast<FixedRowDelegate*>(itemDelegate())) d->SetHeight(pixels);
  doItemsLayout();
}

// ---------------------------------------------------------------- TProgressBar

TProgressBar::TProgressBar(QWidget* parent)
    : QProgressBar(parent), background_(Qt::black), frame_(Qt::white), chunk_(Qt::white) {
  setTextVisible(false);
}

void TProgressBar::SetColors(const QColor& background, const QColor& frame, const QColor& chunk) {
  background_ = background;
  frame_ = frame;
  chunk_ = chunk;
  update();
}

void TProgressBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), frame_);
  const QRect inner = rect().adjusted(1, 1, -1, -1);
  if (!inner.isValid()) return;
  p.fillRect(inner, background_);
  // Reckoned in 64 bits so that maximum minus minimum cannot overflow. Example: range 0..100,
  // value 25, inner width 198 gives a chunk 49 pixels wide. A value past the maximum fills the
  // bar; an empty range or a value at or below the minimum shows no chunk.
  const qint64 span = qint64(maximum()) - minimum();
  const qint64 done = qint64(value()) - minimum();
  if (span <= 0 || done <= 0) return;
  const int width = static_cast<int>(inner.width() * std::min(done, span) / span);
  p.fillRect(QRect(inner.left(), inner.top(), width, inner.height()), chunk_);
}

// ---------------------------------------------------------------- TEdit

void TEdit::paintEvent(QPaintEvent* e) {
  QLineEdit::paintEvent(e);
  if (!hasFocus() || !TFocusMark::Visible()) return;
  QPainter p(this);
  TFocusMark::Draw(p, rect(), palette().color(QPalette::Text), 2);
}

// ---------------------------------------------------------------- TControlPicture

namespace {

// The picture's rows as the eye reads them: the slider and the knobs, then
// bank A, then bank B.
const std::array<std::array<int, 8>, 3> Rows = {{{17, 18, 19, 20, 21, 0, 0, 0},
                                                 {1, 2, 3, 4, 5, 6, 7, 8},
                                                 {9, 10, 11, 12, 13, 14, 15, 16}}};
// Row 0 has five controls (17..21); in Rows only its first five entries are used.
int RowLength(int row) { return row == 0 ? 5 : 8; }
int RowOf(int n) { return n >= 17 ? 0 : n <= 8 ? 1 : 2; }
int ColumnOf(int n) { return n >= 17 ? n - 17 : n <= 8 ? n - 1 : n - 9; }
// Reading order: slider, knobs 1-4, bank A 1-8, bank B 1-8.
int ReadingIndex(int n) { return n >= 17 ? n - 17 : n + 4; }
int FromReadingIndex(int i) { return i < 5 ? i + 17 : i - 4; }

// The middle of a control's picture across the window, in pixels.
int Across(int n) {
  // Example: knob 18 is at 237 and knob 21 at 573; pad 1 is at 59 and pad 8 at 563, the same
  // columns for both banks.
  if (n == 17) return 96;
  if (n >= 18) return 237 + 112 * (n - 18);
  return 59 + 72 * ColumnOf(n);
}

void SendFocus(QWidget* w, int n) {
  // Sent only when assistive technology is listening and the picture itself has the focus. The
  // accessible child is looked up by reading index, so child i stands for the control at reading
  // position i.
  if (!QAccessible::isActive() || !w->hasFocus()) return;
  QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w);
  if (!iface || n < 1 || n > iface->childCount()) return;
  QAccessibleEvent ev(iface->child(ReadingIndex(n)), QAccessible::Focus);
  QAccessible::updateAccessibility(&ev);
}

void SendChecked(QWidget* w, int n) {
  // n is 0 when no control was or is selected, and nothing is sent for it. The event tells which
  // states changed, checked and selected, for the one control.
  if (!QAccessible::isActive() || n < 1) return;
  QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w);
  if (!iface || n > iface->childCount()) return;
  QAccessible::State changed;
  changed.checked = true;
  changed.selected = true;
  QAccessibleStateChangeEvent ev(iface->child(ReadingIndex(n)), changed);
  QAccessible::updateAccessibility(&ev);
}

}  // namespace

TControlPicture::TControlPicture(QWidget* parent) : QWidget(parent) {
  // Mouse events pass through to the click areas below; only Tab gives the picture focus.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAutoFillBackground(false);
  setFocusPolicy(Qt::TabFocus);
  TFocusMark::Install();
}

QString TControlPicture::Name(int n) {
  if (n == 17) return QStringLiteral("Slider");
  if (n >= 18 && n <= 21) return QStringLiteral("Knob %1").arg(n - 17);
  if (n >= 1 && n <= 8) return QStringLiteral("Pad %1, bank A").arg(n);
  if (n >= 9 && n <= 16) return QStringLiteral("Pad %1, bank B").arg(n - 8);
  return {};
}

int TControlPicture::Neighbour(int n, int key, bool control) {
  // Numbers outside 1..Count come back unchanged.
  if (n < 1 || n > Count) return n;
  const int row = RowOf(n);
  switch (key) {
    case Qt::Key_Left:
      // Left and Right walk the reading order across row ends: Left from pad 1 gives knob 4 (21),
      // Right from 21 gives pad 1, and the first and last controls stay put.
      return ReadingIndex(n) > 0 ? FromReadingIndex(ReadingIndex(n) - 1) : n;
    case Qt::Key_Right:
      return ReadingIndex(n) < Count - 1 ? FromReadingIndex(ReadingIndex(n) + 1) : n;
    case Qt::Key_Home:
      // With Ctrl, Home and End go to the first (17) and last (16) controls of the reading order;
      // without it, to the ends of n's own row.
      return control ? 17 : Rows[row][0];
    case Qt::Key_End:
      return control ? 16 : Rows[row][RowLength(row) - 1];
    case Qt::Key_Up:
    case Qt::Key_Down: {
      const int to = row + (key == Qt::Key_Up ? -1 : 1);
      if (to < 0 || to > 2) return n;
      // The nearest control across in the next row.
      int best = Rows[to][0];
      for (int c = 0; c < RowLength(to); ++c)
        if (std::abs(Across(Rows[to][c]) - Across(n)) < std::abs(Across(best) - Across(n))) best = Rows[to][c];
      return best;
    }
    default:
      return n;
  }
}

void TControlPicture::SetControl(int n, const QRect& box, QWidget* highlight) {
  // Numbers outside 1..Count are ignored. The filter moves from the old highlight to the new one,
  // so only current highlights report being shown or hidden.
  if (n < 1 || n > Count) return;
  boxes_[n] = box;
  if (highlights_[n]) highlights_[n]->removeEventFilter(this);
  highlights_[n] = highlight;
  if (highlight) highlight->installEventFilter(this);
  UpdateSelected();
}

QRect TControlPicture::Box(int n) const {
  if (n < 1 || n > Count) return {};
  // Boxes are kept in the parent's coordinates; moving them by this widget's position gives its
  // own.
  return boxes_[n].translated(-pos());
}

void TControlPicture::SetFocused(int n) {
  // Out-of-range numbers and the control already focused change nothing and announce nothing.
  if (n < 1 || n > Count || n == focused_) return;
  focused_ = n;
  update();
  SendFocus(this, n);
}

bool TControlPicture::eventFilter(QObject* watched, QEvent* event) {
  // A highlight shown or hidden: the selection may have changed. Shown and
  // hidden to the parent, so that it holds while the window is not shown.
  if (event->type() == QEvent::ShowToParent || event->type() == QEvent::HideToParent) UpdateSelected();
  return QWidget::eventFilter(watched, event);
}

void TControlPicture::UpdateSelected() {
  // The highest-numbered highlight that is not explicitly hidden wins; isHidden does not depend on
  // whether the window is shown.
  int now = 0;
  for (int n = 1; n <= Count; ++n)
    if (highlights_[n] && !highlights_[n]->isHidden()) now = n;
  if (now == selected_) return;
  const int was = selected_;
  selected_ = now;
  // The old control is reported before the new one, only when the selection changed.
  SendChecked(this, was);
  SendChecked(this, now);
}

void TControlPicture::focusInEvent(QFocusEvent* e) {
  QWidget::focusInEvent(e);
  // The first time the picture gets the focus, the keyboard starts on the selected control, or on
  // the slider when none is selected.
  if (focused_ == 0) focused_ = selected_ ? selected_ : 17;
  update();
  // After the picture's own focus event: the control within it.
  QMetaObject::invokeMethod(this, [this] { SendFocus(this, focused_); }, Qt::QueuedConnection);
}

void TControlPicture::focusOutEvent(QFocusEvent* e) {
  QWidget::focusOutEvent(e);
  update();
}

void TControlPicture::keyPressEvent(QKeyEvent* e) {
  const auto mods = e->modifiers() & ~Qt::KeypadModifier;
  // Placed the same way here in case a key arrives before any focus-in event has placed it.
  if (focused_ == 0) focused_ = selected_ ? selected_ : 17;
  switch (e->key()) {
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Home:
    case Qt::Key_End:
      // Ctrl matters only to Home and End in Neighbour; other modifiers leave the key to QWidget.
      if (mods == Qt::NoModifier || mods == Qt::ControlModifier) {
        SetFocused(Neighbour(focused_, e->key(), mods == Qt::ControlModifier));
        e->accept();
        return;
      }
      break;
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
      if (mods == Qt::NoModifier) {
        e->accept();
        emit chosen(focused_);
        return;
      }
      break;
    default:
      break;
  }
  QWidget::keyPressEvent(e);
}

void TControlPicture::paintEvent(QPaintEvent*) {
  // The picture paints nothing but the mark, and only while focused in keyboard use.
  if (!hasFocus() || !TFocusMark::Visible() || focused_ == 0) return;
  // The picture's own silver around the control the keyboard is on.
  QPainter p(this);
  // A 3-pixel ring just inside the focused control's box.
  TFocusMark::Draw(p, Box(focused_), QColor(0xC0, 0xC0, 0xC0), 3);
}
