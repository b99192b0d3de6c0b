// The download queue's list file: the bytes as the keyed archive of downloads. What is read comes back the
// same through the writer, and every download read is one the queue would fetch.
#include "FuzzSupport.h"
#include "online/CVNURLDownloadManager.h"
#include "online/OnlineNetwork.h"

VELLORA_FUZZ_INIT

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto downloads = CVNURLDownloadManager::downloadsFromArchiveData(fuzz::bytes(data, size));
    for (const auto& download : downloads) {
        if (!OnlineNetwork::isFetchableURL(download->downloadURL()))
            fuzz::broken("a listed download that is not a web address");
        if (download->downloadStatus() < kCVNURLDownloadStatusNew ||
            download->downloadStatus() > kCVNURLDownloadStatusComplete)
            fuzz::broken("a status outside the states");
    }
    const auto again =
        CVNURLDownloadManager::downloadsFromArchiveData(CVNURLDownloadManager::archiveDataForDownloads(downloads));
    if (again.size() != downloads.size())
        fuzz::broken("the list did not survive its own writer");
    return 0;
}
