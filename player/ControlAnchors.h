#pragma once
// Keeps controls that are placed at fixed positions anchored to the right and bottom edges of the
// window: a control anchored right grows and shrinks with the width of a reference widget, one
// anchored bottom with its height, measured against the size the form was designed for. Left and top
// edges stay where they were designed.
//
// UI thread only.

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QWidget>
#include <vector>

class TControlAnchors : public QObject {
 public:
  enum TAnchor { akRight = 1, akBottom = 2 };

  // Follows the size of reference, designed as designSize.
  TControlAnchors(QWidget* reference, QSize designSize);

  // control keeps its designed place and size and follows the reference on the anchored edges.
  void Add(QWidget* control, QRect designRect, int anchors);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct TItem {
    QPointer<QWidget> control;
    QRect designRect;
    int anchors;
  };
  void Place(const TItem& item) const;

  QWidget* FReference;
  QSize FDesignSize;
  std::vector<TItem> FItems;
};
