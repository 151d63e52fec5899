// SPDX-License-Identifier: Apache-2.0
#include "qt/PropertyGrid.h"

#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QSignalBlocker>
#include <QStyledItemDelegate>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace velm::qt {
namespace {

// Item data of a property's value cell, beside the displayed text.
constexpr int kChoicesRole = Qt::UserRole;         // QStringList
// Its presence also tells a property from a group row, which has no such data; OnItemChanged
// depends on that.
constexpr int kOriginalRole = Qt::UserRole + 1;    // value when added
constexpr int kTypedTextRole = Qt::UserRole + 2;   // bool: an editable drop-down
constexpr int kDescriptionRole = Qt::UserRole + 3; // QString

constexpr int kNameColumn = 0;
constexpr int kValueColumn = 1;

// Group rows stand out from the alternating field rows by a darker shade.
QColor GroupShade(const QPalette& palette)
{
    // A factor of 118 divides the brightness by 1.18: a white base of 255 becomes a grey of about
    // 216.
    return palette.color(QPalette::Base).darker(118);
}

QColor GridLineColor(const QPalette& palette)
{
    // Darker than the group shade, so the lines still show on group rows: a white base gives about
    // 196 here against 216 there.
    return palette.color(QPalette::Base).darker(130);
}

// Edits a value cell with a drop-down of its choices, and draws the grid
// lines between cells. Every change in the drop-down is committed at once,
// so that OK reads what the user sees even while the drop-down is still open.
class ChoiceDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Returning null leaves the cell without an editor. That covers the name column and the group
    // rows, which carry no choices.
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const override
    {
        if (index.column() != kValueColumn || !index.data(kChoicesRole).isValid())
            return nullptr;
        auto* combo = new QComboBox(parent);
        combo->addItems(index.data(kChoicesRole).toStringList());
        if (index.data(kTypedTextRole).toBool()) {
            combo->setEditable(true);
            combo->setInsertPolicy(QComboBox::NoInsert);
            // What is typed is stored as typed: completing "1" to a choice
            // would silently turn a protection request into none.
            combo->setCompleter(nullptr);
        }
        combo->setFrame(false);
        // createEditor is const, but emitting commitData needs a non-const delegate.
        auto* self = const_cast<ChoiceDelegate*>(this);
        // Connected after the items are added, so filling the list commits nothing.
        QObject::connect(combo, &QComboBox::currentTextChanged, self, [self, combo] { emit self->commitData(combo); });
        return combo;
    }

    // The view calls this when the editor opens and again when the model's data changes, so each
    // commit from the drop-down comes back here with the text it already shows.
    void setEditorData(QWidget* editor, const QModelIndex& index) const override
    {
        auto* combo = static_cast<QComboBox*>(editor);
        const QString text = index.data(Qt::EditRole).toString();
        if (combo->currentText() == text)
            return; // keeps the caret where the user is typing
        // The model holds this text already; nothing to commit back.
        const QSignalBlocker blocker(combo);
        // Typed text need not be among the choices, so it is set as text. In a fixed list,
        // findText gives -1 for an unknown text, which leaves nothing selected.
        if (combo->isEditable())
            combo->setEditText(text);
        else
            combo->setCurrentIndex(combo->findText(text));
    }

    // Skips a text the model already holds, so an unchanged value raises no itemChanged and no
    // further refresh of the editor.
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override
    {
        const QString text = static_cast<QComboBox*>(editor)->currentText();
        if (index.data(Qt::EditRole).toString() != text)
            model->setData(index, text, Qt::EditRole);
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        // Takes the taller of the default hint and the font, then adds four pixels: a hint of 17
        // with a font height of 15 gives a row of 21.
        size.setHeight(qMax(size.height(), option.fontMetrics.height()) + 4);
        return size;
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // The cell is painted first, because its background would otherwise cover the lines.
        QStyledItemDelegate::paint(painter, option, index);
        painter->save();
        painter->setPen(GridLineColor(option.palette));
        painter->drawLine(option.rect.bottomLeft(), option.rect.bottomRight());
        // Only field rows have a valid parent index. Group rows span both columns, so a divider
        // would cut through their title.
        if (index.column() == kNameColumn && index.parent().isValid())
            painter->drawLine(option.rect.topRight(), option.rect.bottomRight());
        painter->restore();
    }
};

// The list itself, with a gutter down the left in the group rows' shade, so
// that the groups read as bands and their fields as indented under them.
class GridTree final : public QTreeWidget {
public:
    using QTreeWidget::QTreeWidget;

protected:
    void drawBranches(QPainter* painter, const QRect& rect, const QModelIndex& index) const override
    {
        // The shade goes down first so that the base class draws the expand arrows on top of it.
        painter->fillRect(rect, GroupShade(palette()));
        QTreeWidget::drawBranches(painter, rect, index);
    }
};

} // namespace

PropertyGrid::PropertyGrid(QWidget* parent)
    : QWidget(parent)
{
    tree_ = new GridTree(this);
    tree_->setObjectName(QStringLiteral("propertyList"));
    tree_->setColumnCount(2);
    // A view does not take ownership of its delegate; making the list its parent ties the two
    // lifetimes together.
    tree_->setItemDelegate(new ChoiceDelegate(tree_));
    tree_->setAlternatingRowColors(true);
    // The view then measures one row and uses its height for the rest, so no row can be made
    // taller on its own.
    tree_->setUniformRowHeights(true);
    tree_->setAllColumnsShowFocus(true);
    tree_->setSelectionMode(QAbstractItemView::SingleSelection);
    tree_->setSelectionBehavior(QAbstractItemView::SelectRows);
    // CurrentChanged opens the drop-down as soon as a value cell becomes current, without a second
    // click. On a name cell the same trigger finds no editor, because createEditor returns null
    // there.
    tree_->setEditTriggers(QAbstractItemView::CurrentChanged | QAbstractItemView::SelectedClicked |
                           QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    tree_->setIndentation(tree_->fontMetrics().height());
    tree_->setExpandsOnDoubleClick(true);
    tree_->setTextElideMode(Qt::ElideRight);
    tree_->header()->setSectionsMovable(false);
    tree_->header()->setStretchLastSection(true);
    tree_->header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // The left column stays a quarter of the list's width, whatever the
    // vertical scroll bar takes.
    tree_->viewport()->installEventFilter(this);

    descriptionArea_ = new QFrame(this);
    descriptionArea_->setObjectName(QStringLiteral("descriptionArea"));
    descriptionArea_->setFrameShape(QFrame::StyledPanel);
    descriptionArea_->setFrameShadow(QFrame::Sunken);
    descriptionArea_->setAutoFillBackground(true);
    // The fixed vertical policy, with the list's stretch factor below, gives all spare height to
    // the list.
    descriptionArea_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    descriptionName_ = new QLabel(descriptionArea_);
    descriptionName_->setObjectName(QStringLiteral("descriptionName"));
    // Plain text keeps a name containing characters such as "<" from being read as markup.
    descriptionName_->setTextFormat(Qt::PlainText);
    descriptionText_ = new QLabel(descriptionArea_);
    descriptionText_->setObjectName(QStringLiteral("descriptionText"));
    descriptionText_->setTextFormat(Qt::PlainText);
    descriptionText_->setWordWrap(true);
    descriptionText_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    descriptionText_->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto* descriptionLayout = new QVBoxLayout(descriptionArea_);
    descriptionLayout->setContentsMargins(6, 4, 6, 4);
    descriptionLayout->setSpacing(2);
    descriptionLayout->addWidget(descriptionName_);
    descriptionLayout->addWidget(descriptionText_, 1);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addWidget(tree_, 1);
    layout->addWidget(descriptionArea_);

    // Giving the grid focus, as the option-byte dialog does, puts it on the list, so the arrow
    // keys work at once.
    setFocusProxy(tree_);

    connect(tree_, &QTreeWidget::itemChanged, this, &PropertyGrid::OnItemChanged);
    connect(tree_, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* current, QTreeWidgetItem*) { OnCurrentItemChanged(current); });
    // Has to come after the list and both labels exist, since it touches them all. Later font and
    // palette changes reach it through changeEvent.
    ApplyFont();
}

PropertyGrid::~PropertyGrid() = default;

void PropertyGrid::SetHeaderTitles(const QString& nameTitle, const QString& valueTitle)
{
    tree_->setHeaderLabels({nameTitle, valueTitle});
}

int PropertyGrid::AddGroup(const QString& title)
{
    // Constructing the item with the list as parent inserts it at once. The spanning and expanding
    // below need that, as they have no effect on an item outside a tree.
    auto* group = new QTreeWidgetItem(tree_, {title});
    // Without ItemIsEditable, no edit trigger opens an editor on a group row.
    group->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    group->setFirstColumnSpanned(true);
    group->setExpanded(true);
    groups_.push_back(group);
    ApplyGroupLook(group);
    return static_cast<int>(groups_.size()) - 1;
}

// Appends to the group added last, so groups and their properties must be added in display order.
// The returned index counts across all groups: after a group of three, the first property of the
// next group is 3.
int PropertyGrid::AddProperty(const QString& name, const QString& value, const QStringList& choices,
                               const QString& description, bool acceptsTypedText)
{
    // A property added before any group gets an untitled one, so that groups_.back() is valid.
    if (groups_.empty())
        AddGroup(QString());
    QTreeWidgetItem* group = groups_.back();
    // The item is filled before it joins the tree, so no itemChanged is raised for a half-built
    // property.
    auto* item = new QTreeWidgetItem({name, value});
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable);
    item->setData(kValueColumn, kChoicesRole, choices);
    // Never updated afterwards; it is the reference for the bold mark and for IsPropertyModified.
    item->setData(kValueColumn, kOriginalRole, value);
    item->setData(kValueColumn, kTypedTextRole, acceptsTypedText);
    item->setData(kValueColumn, kDescriptionRole, description);
    item->setToolTip(kValueColumn, value);
    group->addChild(item);
    group->setExpanded(true);
    properties_.push_back(item);
    return static_cast<int>(properties_.size()) - 1;
}

int PropertyGrid::GroupCount() const
{
    return static_cast<int>(groups_.size());
}

QString PropertyGrid::GroupTitle(int group) const
{
    return group >= 0 && group < GroupCount() ? groups_[static_cast<std::size_t>(group)]->text(kNameColumn) : QString();
}

int PropertyGrid::PropertyCount() const
{
    return static_cast<int>(properties_.size());
}

// An index out of range counts as an empty group and gives 0.
int PropertyGrid::PropertyCount(int group) const
{
    return group >= 0 && group < GroupCount() ? groups_[static_cast<std::size_t>(group)]->childCount() : 0;
}

// The one bounds check for property access by index: callers test for null and return an empty or
// false result. The items belong to the tree, and properties_ only points at them.
QTreeWidgetItem* PropertyGrid::Property(int index) const
{
    return index >= 0 && index < PropertyCount() ? properties_[static_cast<std::size_t>(index)] : nullptr;
}

QString PropertyGrid::PropertyName(int index) const
{
    const QTreeWidgetItem* item = Property(index);
    return item ? item->text(kNameColumn) : QString();
}

QString PropertyGrid::PropertyValue(int index) const
{
    const QTreeWidgetItem* item = Property(index);
    return item ? item->text(kValueColumn) : QString();
}

// Listed in the order of AddProperty, so a value's position is its property index.
QStringList PropertyGrid::PropertyValues() const
{
    QStringList values;
    for (const QTreeWidgetItem* item : properties_)
        values << item->text(kValueColumn);
    return values;
}

QString PropertyGrid::PropertyDescription(int index) const
{
    const QTreeWidgetItem* item = Property(index);
    return item ? item->data(kValueColumn, kDescriptionRole).toString() : QString();
}

// Worked out from the two texts on each call, so no flag can go stale; an index out of range gives
// false.
bool PropertyGrid::IsPropertyModified(int index) const
{
    const QTreeWidgetItem* item = Property(index);
    return item && item->text(kValueColumn) != item->data(kValueColumn, kOriginalRole).toString();
}

bool PropertyGrid::SetPropertyValue(int index, const QString& value)
{
    QTreeWidgetItem* item = Property(index);
    if (!item)
        return false;
    // Typed text, even an empty one, is accepted without a look at the choices. Otherwise the
    // match must be exact, including case: with choices "Yes" and "No", "yes" is refused and the
    // value stays as it was.
    if (!item->data(kValueColumn, kTypedTextRole).toBool() &&
        !item->data(kValueColumn, kChoicesRole).toStringList().contains(value))
        return false;
    // Raises itemChanged, through which OnItemChanged updates the bold mark and tooltip; an open
    // drop-down follows through setEditorData.
    item->setText(kValueColumn, value);
    return true;
}

void PropertyGrid::SelectProperty(int index)
{
    if (QTreeWidgetItem* item = Property(index)) {
        // Selecting the name cell shows the description without opening a drop-down, which the
        // value cell would do.
        tree_->setCurrentItem(item, kNameColumn);
        tree_->scrollToItem(item);
    }
}

QString PropertyGrid::ShownDescription() const
{
    return descriptionText_->text();
}

// Runs for a change to any data of an item, fonts and tooltips included, so it first filters out
// the name column and the group rows. ApplyFont also calls it directly to rebuild the bold fonts.
void PropertyGrid::OnItemChanged(QTreeWidgetItem* item, int column)
{
    if (column != kValueColumn || !item->data(kValueColumn, kOriginalRole).isValid())
        return;
    const QString value = item->text(kValueColumn);
    QVariant font; // unmodified values take the list's font
    if (value != item->data(kValueColumn, kOriginalRole).toString()) {
        QFont bold = tree_->font();
        bold.setBold(true);
        font = bold;
    }
    // Both calls leave the item alone when nothing changes, so this handler
    // is not re-entered for good.
    if (item->data(kValueColumn, Qt::FontRole) != font)
        item->setData(kValueColumn, Qt::FontRole, font);
    // After an edit, the font write above may re-enter this handler, and the nested call then
    // updates the tooltip; the outer call finds it current and stops.
    if (item->toolTip(kValueColumn) != value)
        item->setToolTip(kValueColumn, value);
}

// A group row has no description data, so it shows its title over an empty text. Null means that
// no row is current.
void PropertyGrid::OnCurrentItemChanged(QTreeWidgetItem* current)
{
    if (!current) {
        descriptionName_->clear();
        descriptionText_->clear();
        return;
    }
    descriptionName_->setText(current->text(kNameColumn));
    descriptionText_->setText(current->data(kValueColumn, kDescriptionRole).toString());
}

bool PropertyGrid::eventFilter(QObject* watched, QEvent* event)
{
    // A viewport 400 pixels wide gives the name column 100, and the stretched last section takes
    // the other 300. The event is only observed and goes on to the viewport as usual.
    if (watched == tree_->viewport() && event->type() == QEvent::Resize)
        tree_->setColumnWidth(kNameColumn, tree_->viewport()->width() / 4);
    return QWidget::eventFilter(watched, event);
}

void PropertyGrid::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // A palette change matters too, because the group shades are stored in the items as fixed
    // colours and would keep the old palette's tone.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::PaletteChange)
        ApplyFont();
}

void PropertyGrid::ApplyFont()
{
    if (!tree_)
        return;
    QFont bold = font();
    bold.setBold(true);
    descriptionName_->setFont(bold);
    // Room for the longest description (two lines), never clipped.
    const QFontMetrics metrics(font());
    // A line spacing of 16 gives 34 pixels. Since the height does not depend on the text, the list
    // keeps its size as the selection moves between short and long descriptions.
    descriptionText_->setFixedHeight(2 * metrics.lineSpacing() + 2);
    // The gutter follows the text height, so it grows with the font.
    tree_->setIndentation(metrics.height());
    for (QTreeWidgetItem* group : groups_)
        ApplyGroupLook(group);
    // Modified values carry a bold copy of the list's font, which has to be made again from the
    // new one; unmodified values follow the list by themselves.
    for (QTreeWidgetItem* item : properties_)
        OnItemChanged(item, kValueColumn);
}

void PropertyGrid::ApplyGroupLook(QTreeWidgetItem* group)
{
    QFont bold = font();
    bold.setBold(true);
    // Only the name column needs the bold font, as the title spans the row from there; both
    // columns are shaded so that the band has no gap.
    group->setFont(kNameColumn, bold);
    group->setBackground(kNameColumn, GroupShade(palette()));
    group->setBackground(kValueColumn, GroupShade(palette()));
}

} // namespace velm::qt
