// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QStringList>
#include <QWidget>

#include <vector>

class QFrame;
class QLabel;
class QTreeWidget;
class QTreeWidgetItem;

namespace velm::qt {

// A two-column property grid: group rows (shaded, bold, expanded) holding
// named properties whose values are picked from a drop-down list (or typed,
// where a property allows it), with a description area below the list that
// shows the selected property's name and description. A value that differs
// from the one it was added with is drawn bold.
//
// Properties are numbered in display order across all groups.
class PropertyGrid : public QWidget {
    Q_OBJECT
public:
    explicit PropertyGrid(QWidget* parent = nullptr);
    ~PropertyGrid() override;

    void SetHeaderTitles(const QString& nameTitle, const QString& valueTitle);

    // Returns the new group's index.
    int AddGroup(const QString& title);
    // Adds a property to the last group; returns its index in display order.
    int AddProperty(const QString& name, const QString& value, const QStringList& choices,
                    const QString& description, bool acceptsTypedText);

    int GroupCount() const;
    QString GroupTitle(int group) const;
    int PropertyCount() const;
    int PropertyCount(int group) const;

    QString PropertyName(int index) const;
    QString PropertyValue(int index) const;
    QStringList PropertyValues() const;
    QString PropertyDescription(int index) const;
    bool IsPropertyModified(int index) const;
    // Sets the value as if the user had picked or typed it: a pick-only
    // property refuses a text that is not one of its choices.
    bool SetPropertyValue(int index, const QString& value);

    void SelectProperty(int index);
    // What the description area shows now (the text below the name line).
    QString ShownDescription() const;

    QTreeWidget* Tree() const { return tree_; }
    QLabel* DescriptionLabel() const { return descriptionText_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void OnItemChanged(QTreeWidgetItem* item, int column);
    void OnCurrentItemChanged(QTreeWidgetItem* current);
    QTreeWidgetItem* Property(int index) const;
    void ApplyFont();
    void ApplyGroupLook(QTreeWidgetItem* group);

    QTreeWidget* tree_ = nullptr;
    QFrame* descriptionArea_ = nullptr;
    QLabel* descriptionName_ = nullptr;
    QLabel* descriptionText_ = nullptr;
    std::vector<QTreeWidgetItem*> groups_;     // owned by the tree
    std::vector<QTreeWidgetItem*> properties_; // owned by the tree, display order
};

} // namespace velm::qt
