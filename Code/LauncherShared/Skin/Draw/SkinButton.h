// The image button of the skinned windows: a real child widget, so that it gets the
// mouse, but it paints nothing itself. Its parent composes the button's picture into its
// own by calling DrawButton. A click (press and release inside) is announced with the
// button's command id through the Command signal.
#pragma once

#include <QString>
#include <QWidget>

#include <array>
#include <memory>

#include "Skin/Draw/SkinImage.h"
#include "Skin/Model/SkinDocument.h"

class QFontMetricsF;

// A caption too wide for width, cut after the last whole word that fits (one line, no
// ellipsis); when not even its first word fits, the characters that do.
QString TrimCaptionAtWord(const QString& caption, const QFontMetricsF& metrics, double width);

class CSkinButton : public QWidget {
    Q_OBJECT

public:
    enum State { Normal = 0, Hover = 1, Pressed = 2, Disabled = 3 };

    CSkinButton();
    ~CSkinButton() override;

    // Makes the button a hidden child of parent with that command id.
    virtual bool Create(QWidget* parent, int id);
    // Loads the pictures, sizes, places and shows the button; sets its tooltip when the
    // description has one and tooltips is true.
    virtual void Init(const std::u16string& section, const SkinButtonDesc& desc, bool tooltips = true);
    // Draws the current image, the icons and the caption into the parent's picture.
    virtual void DrawButton(QPainter& painter);
    // Chooses the current image from the state and asks the parent to repaint.
    virtual void UpdateState();

    // The four state images from the pack ids base .. base+3; the button takes the size
    // of the normal image (the hover image when the normal one is empty), 50 x 20 when
    // neither has one. Base 0 loads nothing.
    void SetImages(int base);
    // Moves the button to its anchored position in the parent's client rectangle.
    void Place(const QRect& parentClient);

    // The press-and-release of a mouse click, as the system's click message does it.
    void Click();

    int Id() const { return id_; }
    const SkinButtonDesc& Desc() const { return desc_; }
    bool IsButtonEnabled() const { return enabled_; }
    // The owner enables or disables the button, then calls UpdateState.
    void SetButtonEnabled(bool enabled) { enabled_ = enabled; }
    void SetHandCursor(bool hand);
    bool IsHovered() const { return hovered_; }
    bool IsPressed() const { return pressed_; }
    bool IsChecked() const { return checked_; }
    bool HasStateImage(State state) const { return has_[state]; }
    // The state whose image is shown now (Normal for the fallback to the normal image).
    State CurrentState() const { return current_; }
    Qt::Alignment CaptionAlignment() const { return captionAlignment_; }

signals:
    // A click released inside the button.
    void Command(int id);

protected:
    void mouseMoveEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void StartHover();
    void Release(bool inside);
    const CSkinImage* CurrentImage() const;

    SkinButtonDesc desc_;
    std::array<CSkinImage, 4> images_;
    std::array<bool, 4> has_{};
    State current_ = Normal;
    bool hasCurrent_ = false;
    CSkinImage icon_, icon1_;
    int base_ = 0;
    int id_ = 0;
    Qt::Alignment captionAlignment_ = Qt::AlignLeft | Qt::AlignVCenter;
    bool hovered_ = false;
    bool pressed_ = false;
    bool checked_ = false;
    bool tracking_ = false;
    bool handCursor_ = false;
    bool enabled_ = true;
};
