#pragma once

#include <QWidget>

#include "Models/AnnouncementInfo.h"

namespace TessalineQuillmere::Views {

// One notice in the bell's list: a round logo of its type, then its type and time, its
// title and its text.
class NoticeItem : public QWidget {
    Q_OBJECT
public:
    explicit NoticeItem(const Models::AnnouncementInfo& notice, QWidget* parent = nullptr);
};

}  // namespace TessalineQuillmere::Views
