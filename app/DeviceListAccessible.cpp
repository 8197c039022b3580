// The device list's accessibility interface: the list and one interface per
// entry, each entry checkable, with the actions "Toggle" (tick or untick) and
// "SetFocus" (make it the current entry, as the arrow keys do).
#include "app/DeviceListAccessible.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHash>
#include <QListWidget>
#include <QPersistentModelIndex>
#include <QPointer>

namespace {

// The dynamic property that marks the device list for the factory.
constexpr char kMarker[] = "clocktoolDeviceList";

// Speaks for one row through a guarded list pointer and a persistent index: the row number follows
// insertions and removals, and when the row or the list goes the object turns invalid instead of
// dangling. The accessibility registry owns it once child() has registered it.
class EntryInterface : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    EntryInterface(QListWidget *list, const QModelIndex &index) : m_list(list), m_index(index) {}

    bool isValid() const override { return m_list && m_index.isValid(); }
    // No QObject stands behind an entry, so it is found by its registered id, and its events are
    // built from the interface itself.
    QObject *object() const override { return nullptr; }
    QWindow *window() const override { return m_list ? m_list->window()->windowHandle() : nullptr; }
    QAccessibleInterface *parent() const override { return QAccessible::queryAccessibleInterface(m_list); }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }

    QString text(QAccessible::Text t) const override
    {
        return isValid() && t == QAccessible::Name ? m_index.data(Qt::DisplayRole).toString() : QString();
    }
    void setText(QAccessible::Text, const QString &) override {}
    QRect rect() const override
    {
        if (!isValid())
            return {};
        // visualRect answers in viewport coordinates, so the viewport does the mapping; the list
        // widget's own origin lies outside its frame.
        const QRect shown = m_list->visualRect(m_index);
        return {m_list->viewport()->mapToGlobal(shown.topLeft()), shown.size()};
    }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    QAccessible::State state() const override
    {
        QAccessible::State s;
        if (!isValid()) {
            s.invalid = true;
            return s;
        }
        s.checkable = true;
        s.checked = m_index.data(Qt::CheckStateRole).toInt() == Qt::Checked;
        s.selectable = true;
        s.focusable = true;
        s.selected = m_list->selectionModel()->isSelected(m_index);
        s.focused = m_list->hasFocus() && m_list->currentIndex() == m_index;
        s.disabled = !m_list->isEnabled();
        // A row scrolled out of view still exists but is reported invisible; one that shows even
        // partly is not. In a viewport 100 pixels high, a row at y 90 counts as shown and one at y
        // 120 does not.
        s.invisible = !m_list->viewport()->rect().intersects(m_list->visualRect(m_index));
        return s;
    }
    void *interface_cast(QAccessible::InterfaceType type) override
    {
        // The cast moves the pointer to the second base class. The result travels as void *, so
        // returning plain this would hand over the wrong address.
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface *>(this)
                                                    : nullptr;
    }

    QStringList actionNames() const override
    {
        if (!isValid() || !m_list->isEnabled())
            return {};
        return {toggleAction(), setFocusAction()};
    }
    void doAction(const QString &name) override
    {
        // A disabled list (the real-time loop) takes no action, as it takes
        // no key.
        if (!isValid() || !m_list->isEnabled())
            return;
        if (name == toggleAction()) {
            const bool ticked = m_index.data(Qt::CheckStateRole).toInt() == Qt::Checked;
            m_list->model()->setData(m_index, ticked ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
            // The event names which state bits changed, not their new values: checked is set when
            // unticking too, and the listener reads the new tick from state().
            QAccessible::State changed;
            changed.checked = true;
            QAccessibleStateChangeEvent event(this, changed);
            QAccessible::updateAccessibility(&event);
        } else if (name == setFocusAction()) {
            // state() reports an entry as focused only when the list has the focus and the row is
            // current, so both calls are needed.
            m_list->setFocus(Qt::OtherFocusReason);
            m_list->setCurrentIndex(m_index);
        }
    }
    QStringList keyBindingsForAction(const QString &name) const override
    {
        return name == toggleAction() ? QStringList{QStringLiteral("Space")} : QStringList{};
    }

    int row() const { return m_index.row(); }

private:
    QPointer<QListWidget> m_list;
    QPersistentModelIndex m_index;
};

// Makes entry interfaces on demand and holds their ids by item pointer rather than by row, since a
// row number shifts when an entry is inserted above it.
class ListInterface : public QAccessibleWidget {
public:
    explicit ListInterface(QListWidget *list) : QAccessibleWidget(list, QAccessible::List) {}
    // The registered entries have no QObject whose end would remove them, so they are deleted here
    // with their list.
    ~ListInterface() override
    {
        for (const QAccessible::Id id : std::as_const(m_entries))
            QAccessible::deleteAccessibleInterface(id);
    }

    int childCount() const override { return list()->count(); }
    QAccessibleInterface *child(int index) const override
    {
        // An index outside the list gives a null item, and so no child.
        QListWidgetItem *item = list()->item(index);
        if (!item)
            return nullptr;
        // The entries keep their interfaces while they live, so that
        // assistive technology meets the same object each time.
        if (const auto found = m_entries.find(item); found != m_entries.end()) {
            QAccessibleInterface *entry = QAccessible::accessibleInterface(*found);
            // A new item can get the address of a deleted one. The held interface is then invalid,
            // because its persistent index died with the old row, and is replaced below.
            if (entry && entry->isValid())
                return entry;
            QAccessible::deleteAccessibleInterface(*found);
            m_entries.erase(found);
        }
        // Only when some held interface must belong to a removed entry.
        if (m_entries.size() >= list()->count())
            forgetRemovedEntries();
        auto *entry = new EntryInterface(list(), list()->indexFromItem(item));
        m_entries.insert(item, QAccessible::registerAccessibleInterface(entry));
        return entry;
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        // Null, a foreign interface, a removed entry and an entry of another list all give -1.
        const auto *entry = dynamic_cast<const EntryInterface *>(child);
        return entry && entry->isValid() && entry->parent() == this ? entry->row() : -1;
    }
    QAccessibleInterface *childAt(int x, int y) const override
    {
        // The point comes in screen coordinates; one that hits no row, such as the space below the
        // last entry, gives no child.
        const QModelIndex index = list()->indexAt(list()->viewport()->mapFromGlobal(QPoint(x, y)));
        return index.isValid() ? child(index.row()) : nullptr;
    }

private:
    QListWidget *list() const { return static_cast<QListWidget *>(widget()); }

    // Entries deleted from the list leave interfaces that answer invalid.
    void forgetRemovedEntries() const
    {
        // With three rows and three held ids, an item not among them proves that at least one id
        // is stale. Sweeping only then keeps the table from outgrowing the list without a full
        // pass for each new child.
        for (auto it = m_entries.begin(); it != m_entries.end();) {
            QAccessibleInterface *entry = QAccessible::accessibleInterface(*it);
            if (entry && entry->isValid()) {
                ++it;
                continue;
            }
            QAccessible::deleteAccessibleInterface(*it);
            it = m_entries.erase(it);
        }
    }

    mutable QHash<const QListWidgetItem *, QAccessible::Id> m_entries;
};

// Returning null lets Qt go on to its other factories, so lists without the mark keep their
// standard interface.
QAccessibleInterface *factory(const QString & /*className*/, QObject *object)
{
    auto *list = qobject_cast<QListWidget *>(object);
    return list && list->property(kMarker).toBool() ? new ListInterface(list) : nullptr;
}

} // namespace

void DeviceListAccessible::install(QListWidget *list)
{
    static const bool installed = [] {
        QAccessible::installFactory(&factory);
        return true;
    }();
    Q_UNUSED(installed);
    // Set before the query below, because the factory reads the mark when that query makes an
    // interface.
    list->setProperty(kMarker, true);
    // An interface made before the mark (the form's set-up asks for one)
    // gives way: the next query makes this one.
    QAccessibleInterface *made = QAccessible::queryAccessibleInterface(list);
    // A ListInterface, whether just made by the query or left from an earlier install on the same
    // list, is kept.
    if (made && !dynamic_cast<ListInterface *>(made))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
}
