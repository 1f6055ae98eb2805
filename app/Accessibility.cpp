#include "app/Accessibility.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QList>
#include <QMetaObject>
#include <QPointer>
#include <QWidget>
#include <array>

#include "app/Widgets.h"

namespace {

const char* const DecorationProperty = "vlxDecoration";

// Whether a child of the window is in its tree: shown, inside the window
// (the port lists lie beyond its width until it is widened), and more than
// drawing.
bool InTree(const QWidget* window, const QWidget* w) {
  return !w->isWindow() && !w->isHidden() && !w->property(DecorationProperty).toBool() &&
         window->rect().intersects(w->geometry());
}

// The window: a frame with its title, its children what can be seen.
class WindowAccessible : public QAccessibleWidget {
 public:
  explicit WindowAccessible(QWidget* w) : QAccessibleWidget(w, QAccessible::Window) {}

  QList<QWidget*> Children() const {
    QList<QWidget*> out;
    for (QObject* o : widget()->children())
      if (auto* w = qobject_cast<QWidget*>(o); w && InTree(widget(), w)) out.append(w);
    return out;
  }
  int childCount() const override { return int(Children().size()); }
  QAccessibleInterface* child(int index) const override {
    const QList<QWidget*> c = Children();
    return index >= 0 && index < c.size() ? QAccessible::queryAccessibleInterface(c[index]) : nullptr;
  }
  int indexOfChild(const QAccessibleInterface* child) const override {
    if (!child) return -1;
    auto* w = qobject_cast<QWidget*>(child->object());
    return w ? int(Children().indexOf(w)) : -1;
  }
};

// Every TLabel. A label-button is a push button named by its caption whose
// press does what a click does; a label whose text is a state is named by
// what it shows, "Connection state: Connect"; any other label is static text
// named by its text. Decided when asked, not when made: an interface may be
// made before the label is set up.
class LabelAccessible : public QAccessibleWidget {
 public:
  explicit LabelAccessible(TLabel* l) : QAccessibleWidget(l, QAccessible::StaticText) {}
  TLabel* Label() const { return static_cast<TLabel*>(widget()); }

  QAccessible::Role role() const override { return Label()->IsButton() ? QAccessible::Button : QAccessible::StaticText; }
  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    s.focusable = Label()->IsButton();
    return s;
  }
  QString text(QAccessible::Text t) const override {
    const TLabel* l = Label();
    if (t != QAccessible::Name || !l->accessibleName().isEmpty()) return QAccessibleWidget::text(t);
    if (l->Role().isEmpty()) return l->text();
    return l->Role() + QStringLiteral(": ") + (l->text().isEmpty() ? QStringLiteral("none") : l->text());
  }
  QList<QPair<QAccessibleInterface*, QAccessible::Relation>> relations(QAccessible::Relation match) const override {
    auto rels = QAccessibleWidget::relations(match);
    if ((match & QAccessible::Labelled) && Label()->buddy())
      rels.append({QAccessible::queryAccessibleInterface(Label()->buddy()), QAccessible::Labelled});
    return rels;
  }
  QStringList actionNames() const override {
    return Label()->IsButton() ? QStringList{pressAction(), setFocusAction()} : QStringList{};
  }
  void doAction(const QString& action) override {
    if (!Label()->IsButton()) return;
    if (action == pressAction()) {
      // After the call returns: the command may ask a question, which must
      // not hold up the caller.
      QMetaObject::invokeMethod(Label(), &TLabel::Press, Qt::QueuedConnection);
    } else {
      QAccessibleWidget::doAction(action);
    }
  }
  QStringList keyBindingsForAction(const QString& action) const override {
    if (action == pressAction() && !Label()->Shortcut().isEmpty())
      return {Label()->Shortcut().toString(QKeySequence::NativeText)};
    return {};
  }
};

class PictureAccessible;

// One control of the controller picture: a radio button, checked while it
// is the selected control.
class ControlAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
 public:
  ControlAccessible(TControlPicture* picture, int n) : picture_(picture), n_(n) {}

  bool isValid() const override { return !picture_.isNull(); }
  QObject* object() const override { return nullptr; }
  QWindow* window() const override {
    return picture_ ? picture_->window()->windowHandle() : nullptr;
  }
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }
  QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(picture_.data()); }
  QAccessibleInterface* child(int) const override { return nullptr; }
  int childCount() const override { return 0; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  QString text(QAccessible::Text t) const override {
    return t == QAccessible::Name ? TControlPicture::Name(n_) : QString();
  }
  void setText(QAccessible::Text, const QString&) override {}
  QRect rect() const override {
    if (!picture_) return {};
    const QRect box = picture_->Box(n_);
    return QRect(picture_->mapToGlobal(box.topLeft()), box.size());
  }
  QAccessible::Role role() const override { return QAccessible::RadioButton; }
  QAccessible::State state() const override {
    QAccessible::State s;
    if (!picture_) {
      s.invalid = true;
      return s;
    }
    s.focusable = true;
    s.focused = picture_->hasFocus() && picture_->Focused() == n_;
    s.checkable = true;
    s.selectable = true;
    s.checked = s.selected = picture_->Selected() == n_;
    s.invisible = !picture_->isVisible();
    return s;
  }
  void* interface_cast(QAccessible::InterfaceType t) override {
    return t == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
  }
  QStringList actionNames() const override { return {pressAction(), setFocusAction()}; }
  void doAction(const QString& action) override {
    if (!picture_) return;
    if (action == pressAction()) {
      QMetaObject::invokeMethod(picture_.data(), [p = picture_, n = n_] { if (p) p->Choose(n); },
                                Qt::QueuedConnection);
    } else if (action == setFocusAction()) {
      picture_->setFocus(Qt::OtherFocusReason);
      picture_->SetFocused(n_);
    }
  }
  QStringList keyBindingsForAction(const QString&) const override { return {}; }

 private:
  QPointer<TControlPicture> picture_;
  int n_;
};

// Children in reading order: the slider, the knobs, bank A, bank B.
int ControlAt(int index) { return index < 5 ? index + 17 : index - 4; }

// The controller picture: a group of the 21 controls, one Tab stop.
class PictureAccessible : public QAccessibleWidget {
 public:
  explicit PictureAccessible(TControlPicture* p) : QAccessibleWidget(p, QAccessible::Grouping) {
    for (int i = 0; i < TControlPicture::Count; ++i)
      ids_[i] = QAccessible::registerAccessibleInterface(new ControlAccessible(p, ControlAt(i)));
  }
  ~PictureAccessible() override {
    for (QAccessible::Id id : ids_) QAccessible::deleteAccessibleInterface(id);
  }
  TControlPicture* Picture() const { return static_cast<TControlPicture*>(widget()); }

  int childCount() const override { return TControlPicture::Count; }
  QAccessibleInterface* child(int index) const override {
    return index >= 0 && index < TControlPicture::Count ? QAccessible::accessibleInterface(ids_[index]) : nullptr;
  }
  int indexOfChild(const QAccessibleInterface* child) const override {
    for (int i = 0; i < TControlPicture::Count; ++i)
      if (QAccessible::accessibleInterface(ids_[i]) == child) return i;
    return -1;
  }
  QAccessibleInterface* childAt(int x, int y) const override {
    for (int i = 0; i < TControlPicture::Count; ++i)
      if (QAccessibleInterface* c = child(i); c && c->rect().contains(x, y)) return c;
    return nullptr;
  }
  QAccessibleInterface* focusChild() const override {
    if (!Picture()->hasFocus()) return nullptr;
    const int n = Picture()->Focused() ? Picture()->Focused() : 17;
    return child(n >= 17 ? n - 17 : n + 4);
  }
  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Name && widget()->accessibleName().isEmpty()) return QStringLiteral("Controls");
    return QAccessibleWidget::text(t);
  }
  QStringList actionNames() const override { return {}; }

 private:
  std::array<QAccessible::Id, TControlPicture::Count> ids_{};
};

QAccessibleInterface* Factory(const QString& key, QObject* object) {
  if (key == QLatin1String("TForm1")) return new WindowAccessible(static_cast<QWidget*>(object));
  if (key == QLatin1String("TControlPicture")) return new PictureAccessible(static_cast<TControlPicture*>(object));
  if (key == QLatin1String("TLabel")) return new LabelAccessible(static_cast<TLabel*>(object));
  return nullptr;
}

}  // namespace

void InstallWindowAccessibility() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  QAccessible::installFactory(Factory);
}

void MarkDecoration(QWidget* w) { w->setProperty(DecorationProperty, true); }
