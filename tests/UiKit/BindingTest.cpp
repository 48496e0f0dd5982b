/*
 * Checks that view model properties and Qt widgets stay in step through bindings, and that buttons
 * follow commands. Small observable classes supply property handles through the macros; a bind
 * call joins a handle or a path to a widget's setter, and to its change signal where values flow
 * back. A test then changes one side and reads the other. On a single thread the expectations
 * follow the change directly, so delivery there must be immediate; only the cross-thread test
 * polls for its result.
 */
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QThread>

#include "UiKit/Mvvm/Binding.h"
#include "UiKit/Mvvm/RelayCommand.h"
#include "support/Await.h"

using namespace TessalineQuillmere::UiKit;

namespace {

class Page : public ObservableObject {
public:
    TQ_OBSERVABLE_PROPERTY(int, Strength, 2)
};

class Shell : public ObservableObject {
public:
    // Current is a bare pointer, so the page it points to has to stay alive for as long as the
    // shell or a binding may read it.
    TQ_OBSERVABLE_PROPERTY(Page*, Current, nullptr)
    TQ_OBSERVABLE_PROPERTY(QString, Title)
    TQ_OBSERVABLE_PROPERTY(bool, Flag, false)
};

// Back conversion accepts exactly "yes"; other text, including "Yes" or an empty string, becomes
// false.
class YesNo : public ValueConverter {
public:
    QVariant Convert(const QVariant& value) const override { return value.toBool() ? "yes" : "no"; }
    QVariant ConvertBack(const QVariant& value) const override { return value.toString() == "yes"; }
};

}  // namespace

TEST(Binding, OneWayPushesNowAndOnEveryChangeWithOrWithoutConverter) {
    Shell shell;
    shell.SetTitle("first");
    // Three targets cover the three forms: a plain setter, a setter behind a converter object, and
    // a setter behind a lambda.
    QLabel title, flag, length;
    BindOneWay(shell.TitleProperty(), &title, &QLabel::setText);
    BindOneWay(shell.FlagProperty(), &flag, &QLabel::setText, std::make_shared<YesNo>());
    // setNum has an int and a double overload, so the wanted one must be picked explicitly. The
    // lambda turns "first" into 5, which the label shows as "5".
    BindOneWay(shell.TitleProperty(), &length, qOverload<int>(&QLabel::setNum), [](const QString& s) { return int(s.size()); });
    EXPECT_EQ(title.text(), "first");
    EXPECT_EQ(flag.text(), "no");
    EXPECT_EQ(length.text(), "5");

    // Ten characters with the space, so the length label must move from "5" to "10".
    shell.SetTitle("second one");
    shell.SetFlag(true);
    EXPECT_EQ(title.text(), "second one");
    EXPECT_EQ(flag.text(), "yes");
    EXPECT_EQ(length.text(), "10");
}

TEST(Binding, TwoWayThroughAPathFollowsTheCurrentObject) {
    // Declared before the shell so that they are destroyed after it, since the shell keeps only a
    // pointer to them.
    Page first, second;
    first.SetStrength(3);
    second.SetStrength(7);
    Shell shell;
    shell.SetCurrent(&first);
    QSpinBox spin;
    // The path reads Current first and then asks that page for its Strength handle, so a change at
    // either step has to refresh the spin box.
    BindTwoWay(Path(shell.CurrentProperty(), &Page::StrengthProperty), &spin, &QSpinBox::value, &QSpinBox::setValue,
               &QSpinBox::valueChanged);
    EXPECT_EQ(spin.value(), 3);

    // setValue emits valueChanged, and that signal carries 5 back to the page that is current at
    // that moment.
    spin.setValue(5);
    EXPECT_EQ(first.Strength(), 5);

    shell.SetCurrent(&second);
    EXPECT_EQ(spin.value(), 7);
    first.SetStrength(1);  // the old page no longer drives the widget
    EXPECT_EQ(spin.value(), 7);
    // The write must land on the second page. The first keeps the 1 it was given above, which
    // shows that its return route was cut as well.
    spin.setValue(9);
    EXPECT_EQ(second.Strength(), 9);
    EXPECT_EQ(first.Strength(), 1);

    // With no page at the end of the path the spin box falls back to 0, the empty int, and not to
    // the page default of 2 or the last value 9.
    shell.SetCurrent(nullptr);
    EXPECT_EQ(spin.value(), 0);
}

namespace {
// The shape of a view model interface: pure virtual handles, implemented by the macros.
class PageInterface {
public:
    virtual ~PageInterface() = default;
    virtual bool IsBusy() const = 0;
    virtual PropertyRef<bool> IsBusyProperty() = 0;
};

// The macro's IsBusy and IsBusyProperty override the pure virtuals, so the property name must
// match the interface. With another name this class would stay abstract and could not be
// instantiated.
class ConcretePage : public ObservableObject, public PageInterface {
public:
    TQ_OBSERVABLE_PROPERTY(bool, IsBusy, false)
};

class Host : public ObservableObject {
public:
    TQ_OBSERVABLE_PROPERTY(PageInterface*, Current, nullptr)
};
}  // namespace

TEST(Binding, PathThroughAnInterfaceReachesTheImplementingViewModel) {
    ConcretePage a, b;
    b.SetIsBusy(true);
    Host host;
    host.SetCurrent(&a);
    QCheckBox box;
    BindOneWay(Path(host.CurrentProperty(), &PageInterface::IsBusyProperty), &box, &QCheckBox::setChecked);
    EXPECT_FALSE(box.isChecked());
    a.SetIsBusy(true);
    EXPECT_TRUE(box.isChecked());
    // Page a is still busy here, so the box can only end up unchecked if it follows b after the
    // switch.
    host.SetCurrent(&b);
    b.SetIsBusy(false);
    EXPECT_FALSE(box.isChecked());
}

TEST(Binding, TwoWayWithValueConverterConvertsBack) {
    Shell shell;
    QLineEdit edit;
    BindTwoWay(shell.FlagProperty(), &edit, &QLineEdit::text, &QLineEdit::setText, &QLineEdit::textChanged,
               std::make_shared<YesNo>());
    EXPECT_EQ(edit.text(), "no");
    // The edit's textChanged signal passes "yes" through ConvertBack, which gives true. The next
    // step runs the other way through Convert.
    edit.setText("yes");
    EXPECT_TRUE(shell.Flag());
    shell.SetFlag(false);
    EXPECT_EQ(edit.text(), "no");
}

TEST(Binding, OneWayToSourceWritesTheViewModelOnlyFromTheWidget) {
    Shell shell;
    shell.SetTitle("from the model");
    QLineEdit edit;
    edit.setText("typed");
    BindOneWayToSource(shell.TitleProperty(), &edit, &QLineEdit::text, &QLineEdit::textChanged);
    EXPECT_EQ(shell.Title(), "typed");  // the target's value is pushed at once
    edit.setText("more");
    EXPECT_EQ(shell.Title(), "more");
    // The model changes but the edit keeps "more", because this mode has no route from source to
    // target.
    shell.SetTitle("model again");
    EXPECT_EQ(edit.text(), "more");

    QCheckBox box;
    BindOneWayToSource(shell.FlagProperty(), &box, &QCheckBox::isChecked, &QCheckBox::toggled);
    box.setChecked(true);
    EXPECT_TRUE(shell.Flag());
}

TEST(Binding, ChangesFromAnotherThreadAreAppliedOnTheWidgetThread) {
    Shell shell;
    QLabel label;
    QThread* appliedOn = nullptr;
    // The lambda stands in for a setter and notes the thread it runs on, which a plain member
    // function could not report.
    BindOneWay(shell.TitleProperty(), &label, [&](QLabel* target, const QString& text) {
        appliedOn = QThread::currentThread();
        target->setText(text);
    });
    std::thread writer([&] { shell.SetTitle("from a worker"); });
    // Joining proves only that the property was written. The label may be updated later on its own
    // thread, so the text is polled for.
    writer.join();
    EXPECT_TRUE(tq::test::WaitUntil([&] { return label.text() == "from a worker"; }));
    EXPECT_EQ(appliedOn, label.thread());
}

TEST(Binding, CombinedValueFollowsEachOfItsParts) {
    Shell shell;
    Page page;
    shell.SetCurrent(&page);
    QCheckBox idle;
    // The function runs on the current values of both parts. At the start the flag is false and
    // the strength is the default 2, so the result is true.
    BindOneWay(Combine([](bool flag, int strength) { return !flag && strength < 5; }, shell.FlagProperty(),
                       Path(shell.CurrentProperty(), &Page::StrengthProperty)),
               &idle, &QCheckBox::setChecked);
    EXPECT_TRUE(idle.isChecked());
    shell.SetFlag(true);
    EXPECT_FALSE(idle.isChecked());
    // The flag is cleared first so that the strength alone decides: 7 < 5 is false, and later 1 <
    // 5 is true.
    shell.SetFlag(false);
    page.SetStrength(7);
    EXPECT_FALSE(idle.isChecked());
    page.SetStrength(1);
    EXPECT_TRUE(idle.isChecked());
}

TEST(Binding, EndsWithItsTarget) {
    Shell shell;
    // On the heap, so that it can be destroyed while the shell and its property live on.
    auto* label = new QLabel;
    BindOneWay(shell.TitleProperty(), label, &QLabel::setText);
    delete label;
    shell.SetTitle("nobody listens");  // must not touch the deleted label
    SUCCEED();
}

TEST(CommandBinding, EnablesByCanExecuteAndExecutesOnClick) {
    bool allowed = false;
    int runs = 0;
    // The second lambda reads a plain variable, so changing it tells the button nothing.
    // NotifyCanExecuteChanged is what makes the binding ask again.
    RelayCommand command([&] { ++runs; }, [&] { return allowed; });
    QPushButton button;
    auto* binding = BindCommand(&button, &command);
    EXPECT_FALSE(button.isEnabled());
    button.click();
    EXPECT_EQ(runs, 0);

    allowed = true;
    command.NotifyCanExecuteChanged();
    EXPECT_TRUE(button.isEnabled());
    button.click();
    EXPECT_EQ(runs, 1);

    // The binding's own switch wins over the command, which would still allow execution here.
    binding->SetIsEnabled(false);
    EXPECT_FALSE(button.isEnabled());
}

TEST(CommandBinding, FollowsACommandReadThroughAProperty) {
    class Holder : public ObservableObject {
    public:
        TQ_OBSERVABLE_PROPERTY(Command*, Action, nullptr)
    } holder;
    int first = 0, second = 0;
    RelayCommand a([&] { ++first; }), b([&] { ++second; });
    QPushButton button;
    BindCommand(&button, holder.ActionProperty());
    // A null command leaves the button disabled.
    EXPECT_FALSE(button.isEnabled());
    holder.SetAction(&a);
    button.click();
    // After the swap a click must reach b alone; if a were still connected, first would become 2.
    holder.SetAction(&b);
    button.click();
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);
}
