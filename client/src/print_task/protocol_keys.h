#pragma once

#include <QLatin1String>

// The keys of the JSON messages pages and LAN peers exchange with the client.
namespace ProtocolKeys {

inline const QLatin1String kCmd("cmd");
inline const QLatin1String kRequestID("requestID");
inline const QLatin1String kData("data");
inline const QLatin1String kTask("task");
inline const QLatin1String kTaskID("taskID");
inline const QLatin1String kNotifyOnTaskFailure("notifyOnTaskFailure");
inline const QLatin1String kHostName("hostName");

// The printer a task names and its page settings.
inline const QLatin1String kPrinter("printer");
inline const QLatin1String kName("name");
inline const QLatin1String kNeedTopLogo("needTopLogo");
inline const QLatin1String kNeedBottomLogo("needBottomLogo");
inline const QLatin1String kForceNoPageMargins("forceNoPageMargins");
inline const QLatin1String kAutoPageSize("autoPageSize");
inline const QLatin1String kOrientation("orientation");
inline const QLatin1String kAutoOrientation("autoOrientation");
inline const QLatin1String kHorizontalOffset("horizontalOffset");
inline const QLatin1String kVerticalOffset("verticalOffset");
inline const QLatin1String kPaperSize("paperSize");
inline const QLatin1String kWidth("width");
inline const QLatin1String kHeight("height");

// A document's contents.
inline const QLatin1String kEncryptedData("encryptedData");
inline const QLatin1String kRecipient("recipient");
inline const QLatin1String kAddress("address");
inline const QLatin1String kAddData("addData");
inline const QLatin1String kTemplateUrl("templateURL");

} // namespace ProtocolKeys
