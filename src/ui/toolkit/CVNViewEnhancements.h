#pragma once

#include "platform/appkit/Animation.h"

#include <QPointF>
#include <QRectF>
#include <QWidget>
#include <functional>

// Operations added to every view: filling layouts, animated size changes, coordinate conversion, z-order and
// layer transitions.
namespace CVNViewEnhancements {

enum class Ordering { Above, Below };

// The subview fills the receiver (edge to edge), now and whenever the receiver resizes.
void addAutoLayoutSubview(QWidget* receiver, QWidget* subview, Ordering ordering = Ordering::Above);
// Pinned to the left, top and bottom edges; the width stays the subview's.
void addAutoLayoutSubviewPinnedToLeft(QWidget* receiver, QWidget* subview);

// Animates the view's height to `height` over 0.2 s; the height is then fixed at that value.
void animateViewToHeight(QWidget* view, double height);
// Animates the view so that its bottom edge lies `distance` above its superview's bottom, over 0.2 s.
void animateViewBottomSuperViewDistance(QWidget* view, double distance);

// A translation (a difference of points) from another view's coordinates into the receiver's, without the offset
// between the two systems.
QPointF convertTranslationFromView(const QWidget* receiver, const QPointF& translation, const QWidget* view);
QPointF convertTranslationToView(const QWidget* receiver, const QPointF& translation, const QWidget* view);
// A rectangle in another view's (layer's) coordinates, in the receiver's; none gives the zero rectangle converted.
QRectF convertRectFromLayer(const QWidget* receiver, const QRectF& rect, const QWidget* layerView);

// Z-order among the receiver's subviews; a view of another superview moves into the receiver.
void bringSubviewToFront(QWidget* receiver, QWidget* subview);
void sendSubviewToBack(QWidget* receiver, QWidget* subview);

// Hides `from` and shows `to` with a layer transition of the given type and direction on both.
void transitionWithType(appkit::TransitionType type, QWidget* from, QWidget* to,
                        appkit::TransitionSubtype direction, double duration);
// The same inside a transaction whose completion shows `to` again and then calls `completion`. Views without a
// layer switch at once and the completion runs at once: it is never left uncalled.
void transitionWithType(appkit::TransitionType type, QWidget* from, QWidget* to,
                        appkit::TransitionSubtype direction, double duration, std::function<void()> completion);

// Whether the view draws on a layer (the toolkit's layer-backed views do).
bool hasLayer(const QWidget* view);

} // namespace CVNViewEnhancements
