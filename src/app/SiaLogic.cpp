#include "SiaLogic.h"

#include "SiaConfig.h"
#include "SiaMainWindow.h"
#include "http/SiaHttpServer.h"
#include "platform/Paths.h"
#include "site/SiaUtils.h"

#include <exception>

TMainLogic* MainLogic = nullptr;

TMainLogic::TMainLogic() { ForceDirectories(GetWorkFolder()); }

TMainLogic::~TMainLogic() { RemoveWorkFolder(); }

void TMainLogic::Start(THttpServerDataModule& server, const std::vector<std::string>& params) {
    server.WebRoot = GetWorkFolder();
    server.Port = MainConfig->PortNo;
    server.OnFileRequest = [this](THttpServerDataModule& sender, std::string& path) {
        Window->HttpServerFileRequest(sender, path);
    };
    try {
        server.SetActive(true);
    } catch (const std::exception& e) {
        Window->MessageBox(e.what(), TMsgDlgType::mtWarning, TMsgDlgButtons::mbOK);
        Window->Terminate();
        return;
    }
    for (const auto& param : params)
        Window->OpenAndBrowse(param);
    if (MainConfig->ShowFormAtStart && (params.empty() || MainConfig->ShowFormHasParam))
        Window->Show();
}
