#pragma once

#include <QTableWidget>

#include "platform/appkit/ViewController.h"

#include <QImage>
#include <QList>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>

class EqualizerController;

// One filter type as the add-filter list shows it, and the program's source of the types' display names,
// descriptions and pictures.
class CVNEqualizerFilterTypeObject {
public:
    explicit CVNEqualizerFilterTypeObject(int type);
    static CVNEqualizerFilterTypeObject filterTypeWithType(int type) { return CVNEqualizerFilterTypeObject(type); }

    int type() const { return m_type; }
    QString name() const { return m_name; }
    QString eqDescription() const { return m_description; }
    QImage image() const { return m_image; }

    static QString typeToString(int type);
    static QString typeToDetail(int type);
    static QImage typeToImage(int type);
    // The types that may be added to the data source's filters now: the centre types always, each end's types
    // only while no filter acts on that end. Band Pass is never offered.
    static QList<CVNEqualizerFilterTypeObject> filterTypeArray(const EqualizerController* dataSource);

private:
    int m_type;
    QString m_name, m_description;
    QImage m_image;
};

// The add-filter popover's content: one row per type that may be added (picture, name, description); a double
// click hands the row's type to the selection block.
class MacEqualizerAddFilterViewController : public appkit::ViewController {
public:
    using SelectionBlock = std::function<void(int type)>;
    static constexpr double kRowHeight = 62;
    static constexpr int kWidth = 340;

    MacEqualizerAddFilterViewController();
    ~MacEqualizerAddFilterViewController() override;

    std::shared_ptr<EqualizerController> dataSource() const { return m_dataSource.lock(); }
    void setDataSource(const std::shared_ptr<EqualizerController>& dataSource) { m_dataSource = dataSource; }
    const SelectionBlock& selectionBlock() const { return m_selectionBlock; }
    void setSelectionBlock(SelectionBlock block) { m_selectionBlock = std::move(block); }
    const QList<CVNEqualizerFilterTypeObject>& filterTypes() const { return m_filterTypes; }
    // The height the rows want, and the most the list may take (the graph's height); the rows scroll beyond it.
    double height() const { return m_height; }
    double heightLimit() const { return m_heightLimit; }
    void setHeightLimit(double limit);
    QTableWidget* tableView() const { return m_tableView; }

    // Recomputes the offered types and the preferred height.
    void update();
    void tableViewAction() {}
    void tableViewDoubleClickAction(int clickedRow);

    QWidget* makeView() override;
    void loadView() override;

private:
    void fillRows();
    void applyHeight();

    std::weak_ptr<EqualizerController> m_dataSource;
    SelectionBlock m_selectionBlock;
    QList<CVNEqualizerFilterTypeObject> m_filterTypes;
    double m_height = 0;
    double m_heightLimit = 0; // none
    QPointer<QTableWidget> m_tableView;
};
