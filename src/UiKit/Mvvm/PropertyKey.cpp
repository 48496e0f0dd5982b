#include "UiKit/Mvvm/PropertyKey.h"

#include <map>
#include <mutex>

namespace TessalineQuillmere::UiKit {

PropertyKey PropertyKey::For(QStringView name) {
    struct Entry {
        PropertyChangingEventArgs changing;
        PropertyChangedEventArgs changed;
    };
    // std::map never moves its nodes, so the addresses handed out stay valid.
    static std::mutex mutex;
    static auto* cache = new std::map<QString, Entry, std::less<>>;  // for the life of the process
    std::lock_guard lock(mutex);
    auto it = cache->find(name);
    if (it == cache->end()) {
        const QString key = name.toString();
        it = cache->emplace(key, Entry{PropertyChangingEventArgs(key), PropertyChangedEventArgs(key)}).first;
    }
    return PropertyKey{&it->second.changing, &it->second.changed};
}

}  // namespace TessalineQuillmere::UiKit
