<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>AboutDialog</name>
    <message>
        <source>About VELMORA Print Agent</source>
        <translation>关于 VELMORA 打印助手</translation>
    </message>
    <message>
        <source>&lt;b&gt;VELMORA Print Agent&lt;/b&gt;&lt;br&gt;© VELMORA. All rights reserved.</source>
        <translation>&lt;b&gt;VELMORA 打印助手&lt;/b&gt;&lt;br&gt;© VELMORA。保留所有权利。</translation>
    </message>
    <message>
        <source>Build on:</source>
        <translation>构建时间：</translation>
    </message>
    <message>
        <source>2016</source>
        <translation>2016</translation>
    </message>
    <message>
        <source>Version:</source>
        <translation>版本：</translation>
    </message>
    <message>
        <source>1.0.0</source>
        <translation>1.0.0</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>关闭</translation>
    </message>
</context>
<context>
    <name>DebugDialog</name>
    <message>
        <source>Debug</source>
        <translation>调试</translation>
    </message>
    <message>
        <source>Data</source>
        <translation>数据</translation>
    </message>
    <message>
        <source>Template</source>
        <translation>模板</translation>
    </message>
    <message>
        <source>Script</source>
        <translation>脚本</translation>
    </message>
    <message>
        <source>XML</source>
        <translation>XML</translation>
    </message>
    <message>
        <source>Execute</source>
        <translation>执行</translation>
    </message>
    <message>
        <source>Template list</source>
        <translation>模板列表</translation>
    </message>
    <message>
        <source>Content %1</source>
        <translation>内容 %1</translation>
    </message>
    <message>
        <source>Success</source>
        <translation>成功</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>VELMORA Printing Tool</source>
        <translation>VELMORA 打印工具</translation>
    </message>
    <message>
        <source>Tools</source>
        <translation>工具</translation>
    </message>
    <message>
        <source>Printer</source>
        <translation>打印机</translation>
    </message>
    <message>
        <source>Delete Printer</source>
        <translation>删除打印机</translation>
    </message>
    <message>
        <source>Printing Options</source>
        <translation>打印选项</translation>
    </message>
    <message>
        <source>Printer Properties</source>
        <translation>打印机属性</translation>
    </message>
    <message>
        <source>Language</source>
        <translation>语言</translation>
    </message>
    <message>
        <source>Help</source>
        <translation>帮助</translation>
    </message>
    <message>
        <source>BuyWaybill</source>
        <translation>购买面单</translation>
    </message>
    <message>
        <source>BuyPrinter</source>
        <translation>购买打印机</translation>
    </message>
    <message>
        <source>hot</source>
        <translation>热卖</translation>
    </message>
    <message>
        <source>Options</source>
        <translation>选项</translation>
    </message>
    <message>
        <source>Clear Cache</source>
        <translation>清除缓存</translation>
    </message>
    <message>
        <source>Restart</source>
        <translation>重启</translation>
    </message>
    <message>
        <source>Quit</source>
        <translation>退出</translation>
    </message>
    <message>
        <source>desensitization</source>
        <translation>脱敏</translation>
    </message>
    <message>
        <source>New Printer</source>
        <translation>新建打印机</translation>
    </message>
    <message>
        <source>Refresh Printer List</source>
        <translation>刷新打印机列表</translation>
    </message>
    <message>
        <source>English</source>
        <translation>English</translation>
    </message>
    <message>
        <source>Chinese(Simplified)</source>
        <translation>简体中文</translation>
    </message>
    <message>
        <source>Check Update</source>
        <translation>检查更新</translation>
    </message>
    <message>
        <source>Bug Report</source>
        <translation>问题反馈</translation>
    </message>
    <message>
        <source>Open Log Folder</source>
        <translation>打开日志文件夹</translation>
    </message>
    <message>
        <source>Documentation</source>
        <translation>使用文档</translation>
    </message>
    <message>
        <source>About</source>
        <translation>关于</translation>
    </message>
    <message>
        <source>Go Website</source>
        <translation>前往网站</translation>
    </message>
    <message>
        <source>QRcode</source>
        <translation>二维码</translation>
    </message>
    <message>
        <source>viewDetail</source>
        <translation>查看详情</translation>
    </message>
    <message>
        <source>Open Main Window</source>
        <translation>打开主窗口</translation>
    </message>
    <message>
        <source>Clear network cache</source>
        <translation>清除网络缓存</translation>
    </message>
    <message>
        <source>Local network cache cleared successfully</source>
        <translation>本地网络缓存清除成功</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>确定</translation>
    </message>
    <message>
        <source>Refresh printer list</source>
        <translation>刷新打印机列表</translation>
    </message>
    <message>
        <source>Refresh printer list successfully</source>
        <translation>刷新打印机列表成功</translation>
    </message>
    <message>
        <source>update check result</source>
        <translation>更新检查结果</translation>
    </message>
    <message>
        <source>VELMORA print agent is checking update.</source>
        <translation>VELMORA打印组件正在检查更新。</translation>
    </message>
    <message>
        <source>Update check result</source>
        <translation>更新检查结果</translation>
    </message>
    <message>
        <source>VELMORA print agent is already up to date.</source>
        <translation>VELMORA打印组件已是最新版本。</translation>
    </message>
    <message>
        <source>Your running tasks may be interrupted, are you sure to quit VELMORA print application?</source>
        <translation>正在运行的任务可能会被中断，确定要退出VELMORA打印程序吗？</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>Your running tasks may be interrupted, are you sure to restart VELMORA print application?</source>
        <translation>正在运行的任务可能会被中断，确定要重启VELMORA打印程序吗？</translation>
    </message>
    <message>
        <source>Restart Required</source>
        <translation>需要重启</translation>
    </message>
    <message>
        <source>The language change will take effect after a restart.</source>
        <translation>语言切换将在重启后生效。</translation>
    </message>
    <message>
        <source>restart now</source>
        <translation>立即重启</translation>
    </message>
    <message>
        <source>restart later</source>
        <translation>稍后重启</translation>
    </message>
    <message>
        <source>You have applied for desensitization</source>
        <translation>您已申请脱敏</translation>
    </message>
    <message>
        <source>You have applied for desensitization, No need to reapply</source>
        <translation>您已申请脱敏，无需重复申请</translation>
    </message>
    <message>
        <source>ok</source>
        <translation>确定</translation>
    </message>
    <message>
        <source>Apply for desensitization</source>
        <translation>申请脱敏</translation>
    </message>
    <message>
        <source>Do you need to Apply for desensitization?</source>
        <translation>您需要申请脱敏吗？</translation>
    </message>
    <message>
        <source>Apply</source>
        <translation>申请</translation>
    </message>
    <message>
        <source>Latest version for VELMORA print downloaded, please install update!</source>
        <translation>VELMORA打印最新版本已下载，请安装更新！</translation>
    </message>
    <message>
        <source>Later</source>
        <translation>稍后</translation>
    </message>
    <message>
        <source>Update</source>
        <translation>更新</translation>
    </message>
    <message>
        <source>LearnMore</source>
        <translation>了解更多</translation>
    </message>
    <message>
        <source>Detected operating system version is too old, it is recommended to upgrade the operating system.</source>
        <translation>检测到操作系统版本过旧，建议升级操作系统。</translation>
    </message>
    <message>
        <source>It is recommended to upgrade Window 7 and above system version.</source>
        <translation>建议升级到Windows 7及以上的系统版本。</translation>
    </message>
    <message>
        <source>Current print task failed at printer %1, click &quot;OK&quot; to continue following print tasks, or click &quot;Suspend Print&quot; to suspend following print tasks.</source>
        <translation>当前打印任务在打印机%1上失败，点击“确定”继续后续打印任务，或点击“暂停打印”暂停后续打印任务。</translation>
    </message>
    <message>
        <source>Suspend Print</source>
        <translation>暂停打印</translation>
    </message>
    <message>
        <source>learn more</source>
        <translation>了解更多</translation>
    </message>
    <message>
        <source>Font family not mathed</source>
        <translation>字体不匹配</translation>
    </message>
    <message>
        <source>Detected that your computer is not installed font family %1, would you download these from our server ?</source>
        <translation>检测到您的电脑未安装字体%1，是否从我们的服务器下载？</translation>
    </message>
    <message>
        <source>Download font</source>
        <translation>下载字体</translation>
    </message>
    <message>
        <source>Continue print</source>
        <translation>继续打印</translation>
    </message>
    <message>
        <source>This page cannot be opened: its address is not set in this installation&apos;s zr_services.ini.</source>
        <translation>无法打开此页面：本安装的 zr_services.ini 中没有设置它的地址。</translation>
    </message>
</context>
<context>
    <name>NewPrinterWizard</name>
    <message>
        <source>New Printer</source>
        <translation>新建打印机</translation>
    </message>
</context>
<context>
    <name>NotifyDialog</name>
    <message>
        <source>Notify</source>
        <translation>通知</translation>
    </message>
</context>
<context>
    <name>OptionsDialog</name>
    <message>
        <source>Preferences</source>
        <translation>首选项</translation>
    </message>
    <message>
        <source>General</source>
        <translation>常规</translation>
    </message>
    <message>
        <source>Resource Cache Policy</source>
        <translation>资源缓存策略</translation>
    </message>
    <message>
        <source>No cache</source>
        <translation>不使用缓存</translation>
    </message>
    <message>
        <source>Check latest resources on server</source>
        <translation>检查服务器上的最新资源</translation>
    </message>
    <message>
        <source>Use local cached resource when possible</source>
        <translation>尽量使用本地缓存的资源</translation>
    </message>
    <message>
        <source>Always use local resource (offline mode)</source>
        <translation>始终使用本地资源（离线模式）</translation>
    </message>
    <message>
        <source>SSL Verify Mode</source>
        <translation>SSL 验证模式</translation>
    </message>
    <message>
        <source>Auto</source>
        <translation>自动</translation>
    </message>
    <message>
        <source>Verify None</source>
        <translation>不验证</translation>
    </message>
    <message>
        <source>DNS Mode</source>
        <translation>DNS 模式</translation>
    </message>
    <message>
        <source>Use HttpDns</source>
        <translation>使用 HttpDNS</translation>
    </message>
    <message>
        <source>Proxy Configuration</source>
        <translation>代理设置</translation>
    </message>
    <message>
        <source>Disable Proxy</source>
        <translation>不使用代理</translation>
    </message>
    <message>
        <source>System Proxy</source>
        <translation>系统代理</translation>
    </message>
    <message>
        <source>Custom Proxy</source>
        <translation>自定义代理</translation>
    </message>
    <message>
        <source>Type</source>
        <translation>类型</translation>
    </message>
    <message>
        <source>Host</source>
        <translation>主机</translation>
    </message>
    <message>
        <source>Port</source>
        <translation>端口</translation>
    </message>
    <message>
        <source>Authentication Required</source>
        <translation>需要身份验证</translation>
    </message>
    <message>
        <source>User name</source>
        <translation>用户名</translation>
    </message>
    <message>
        <source>Password</source>
        <translation>密码</translation>
    </message>
    <message>
        <source>Advanced</source>
        <translation>高级</translation>
    </message>
    <message>
        <source>Print Config</source>
        <translation>打印设置</translation>
    </message>
    <message>
        <source>Pending task queue limit:</source>
        <translation>待打印任务上限：</translation>
    </message>
    <message>
        <source>Suspend print queue on task failure</source>
        <translation>任务失败时暂停打印队列</translation>
    </message>
    <message>
        <source>Suspend Font Check</source>
        <translation>打印前检查字体</translation>
    </message>
    <message>
        <source>Miscellaneous</source>
        <translation>其他</translation>
    </message>
    <message>
        <source>Max Log Date</source>
        <translation>日志保留天数</translation>
    </message>
    <message>
        <source>Debug log</source>
        <translation>调试日志</translation>
    </message>
    <message>
        <source>Otimized Model</source>
        <translation>优化模式</translation>
    </message>
    <message>
        <source>Is Multithread(need restart)</source>
        <translation>多线程渲染（需重启）</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>确定</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>HTTP connect</source>
        <translation>HTTP 代理</translation>
    </message>
    <message>
        <source>HTTP caching only</source>
        <translation>仅 HTTP 缓存</translation>
    </message>
    <message>
        <source>SOCKS 5</source>
        <translation>SOCKS 5</translation>
    </message>
</context>
<context>
    <name>PrintTaskQueue</name>
    <message>
        <source>%1, %2 processing, %3 total.</source>
        <translation>%1，%2 个处理中，共 %3 个。</translation>
    </message>
    <message>
        <source>%1, %2 suspended, %3 total, current printer is suspended.</source>
        <translation>%1，%2 个已暂停，共 %3 个，当前打印机已暂停。</translation>
    </message>
</context>
<context>
    <name>PrinterTypeSelectPage</name>
    <message>
        <source>USB Printer</source>
        <translation>USB 打印机</translation>
    </message>
    <message>
        <source>Remote Printer</source>
        <translation>远程打印机</translation>
    </message>
    <message>
        <source>Printer Type Select</source>
        <translation>选择打印机类型</translation>
    </message>
    <message>
        <source>This wizard will help add a USB printer or remote printer.</source>
        <translation>本向导将帮助您添加 USB 打印机或远程打印机。</translation>
    </message>
</context>
<context>
    <name>PrintingOptionsDialog</name>
    <message>
        <source>Printing Options</source>
        <translation>打印选项</translation>
    </message>
    <message>
        <source>Custom-Made Paper</source>
        <translation>定制纸张</translation>
    </message>
    <message>
        <source>With top logo</source>
        <translation>带顶部标志</translation>
    </message>
    <message>
        <source>With bottom logo</source>
        <translation>带底部标志</translation>
    </message>
    <message>
        <source>Offset</source>
        <translation>偏移</translation>
    </message>
    <message>
        <source>Horizontal</source>
        <translation>水平</translation>
    </message>
    <message>
        <source>Vertical</source>
        <translation>垂直</translation>
    </message>
    <message>
        <source>Reset</source>
        <translation>重置</translation>
    </message>
    <message>
        <source>Page Properties</source>
        <translation>页面属性</translation>
    </message>
    <message>
        <source>Scale</source>
        <translation>缩放</translation>
    </message>
    <message>
        <source>No scale</source>
        <translation>不缩放</translation>
    </message>
    <message>
        <source>Scale ratio</source>
        <translation>缩放比例</translation>
    </message>
    <message>
        <source>Force No Page Margins</source>
        <translation>强制无页边距</translation>
    </message>
    <message>
        <source>Auto Page Size</source>
        <translation>自动纸张大小</translation>
    </message>
    <message>
        <source>Paper Orientation</source>
        <translation>纸张方向</translation>
    </message>
    <message>
        <source>Auto Page Orientation</source>
        <translation>自动页面方向</translation>
    </message>
    <message>
        <source>Rotate</source>
        <translation>旋转</translation>
    </message>
    <message>
        <source>Duplex Mode</source>
        <translation>双面模式</translation>
    </message>
    <message>
        <source>Advance</source>
        <translation>高级</translation>
    </message>
    <message>
        <source>Font Embedding Enabled</source>
        <translation>嵌入字体</translation>
    </message>
    <message>
        <source>Fonts are always embedded in the document sent to the printer: this setting has no effect.</source>
        <translation>发送到打印机的文档总是嵌入字体：此设置不起作用。</translation>
    </message>
    <message>
        <source>Print Speed</source>
        <translation>打印速度</translation>
    </message>
    <message>
        <source>Print Data type</source>
        <translation>打印数据类型</translation>
    </message>
    <message>
        <source>Resolution</source>
        <translation>分辨率</translation>
    </message>
    <message>
        <source>Print Density</source>
        <translation>打印浓度</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>确定</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>%1 Printing Options</source>
        <translation>%1 打印选项</translation>
    </message>
    <message>
        <source>Short Side First(Portrait)</source>
        <translation>短边优先（纵向）</translation>
    </message>
    <message>
        <source>Long Side First(Landscape)</source>
        <translation>长边优先（横向）</translation>
    </message>
    <message>
        <source>Duplex None</source>
        <translation>单面</translation>
    </message>
    <message>
        <source>Duplex Auto</source>
        <translation>自动双面</translation>
    </message>
    <message>
        <source>Duplex Long Side</source>
        <translation>双面（长边翻转）</translation>
    </message>
    <message>
        <source>Duplex Short Side</source>
        <translation>双面（短边翻转）</translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source>Printer(%1) taskID(%2) error</source>
        <translation>打印机(%1) 任务ID(%2) 出错</translation>
    </message>
    <message>
        <source>Download %1 failed</source>
        <translation>下载 %1 失败</translation>
    </message>
    <message>
        <source>Download %1 did not finish within its deadline of %2 s</source>
        <translation>下载 %1 未在 %2 秒的期限内完成</translation>
    </message>
    <message>
        <source>Download %1 is larger than its limit of %2 MiB</source>
        <translation>下载 %1 超过了 %2 MiB 的上限</translation>
    </message>
    <message>
        <source>A page of %1 mm cannot be made into an image of %2 dots.</source>
        <translation>无法将 %1 毫米的页面生成为 %2 点的图像。</translation>
    </message>
    <message>
        <source>Template %1 wrote nothing</source>
        <translation>模板 %1 没有输出任何内容</translation>
    </message>
    <message>
        <source>the default printer is not known: %1</source>
        <translation>默认打印机未知：%1</translation>
    </message>
    <message>
        <source>the print spooler does not answer: %1</source>
        <translation>打印后台程序没有响应：%1</translation>
    </message>
    <message>
        <source>too many requests wait for the print spooler; ask again later</source>
        <translation>等待打印后台程序的请求过多，请稍后再试</translation>
    </message>
    <message>
        <source>the printer %1 was removed before the task was drawn</source>
        <translation>打印机 %1 在任务打印之前已被移除</translation>
    </message>
    <message>
        <source>the printer %1 was unplugged before the task was drawn</source>
        <translation>打印机 %1 在任务打印之前已被拔出</translation>
    </message>
    <message>
        <source>the client stopped before the task was drawn</source>
        <translation>客户端在任务打印之前已退出</translation>
    </message>
    <message>
        <source>the client stopped while the task was drawn</source>
        <translation>客户端在任务打印期间已退出</translation>
    </message>
    <message>
        <source>the peer of printer %1 went away before the task was sent</source>
        <translation>打印机 %1 所在的对端在任务发送之前已断开</translation>
    </message>
    <message>
        <source>this site already has %1 unfinished tasks on printer %2, its share while %3 sites have tasks there; send more once some have ended</source>
        <translation>此站点在打印机 %2 上已有 %1 个未完成的任务，即 %3 个站点在此有任务时它的份额；请待部分任务结束后再发送</translation>
    </message>
    <message>
        <source>the queue of printer %1 is full: it holds %2 tasks, its limit, and none has ended that could make room; send more once some have ended</source>
        <translation>打印机 %1 的队列已满：已有 %2 个任务，达到上限，且没有已结束的任务可以腾出位置；请待部分任务结束后再发送</translation>
    </message>
    <message>
        <source>printer %1 keeps its last %2 places for sites that have no task there, and this site has %3; send more once some have ended</source>
        <translation>打印机 %1 的最后 %2 个位置留给在此没有任务的站点，而此站点已有 %3 个；请待部分任务结束后再发送</translation>
    </message>
    <message>
        <source>printer %1 did not take the job: %2</source>
        <translation>打印机 %1 未接受此作业：%2</translation>
    </message>
    <message>
        <source>there is no printer %1</source>
        <translation>没有打印机 %1</translation>
    </message>
    <message>
        <source>the spooler no longer knows printer %1: it was removed as the task was drawn</source>
        <translation>打印服务已不再识别打印机 %1：它在任务绘制时已被移除</translation>
    </message>
    <message>
        <source>prints waiting for the default printer hold %1 MiB; this page&apos;s earlier prints wait, send this one again later</source>
        <translation>等待默认打印机的打印任务已占用 %1 MiB；此页面较早的打印任务仍在等待，请稍后重新发送此任务</translation>
    </message>
    <message>
        <source>The markup holds %1, which XML does not allow, at line %2, column %3</source>
        <translation>页面标记在第 %2 行第 %3 列含有 XML 不允许的字符 %1</translation>
    </message>
    <message>
        <source>The pictures of the task exceed its budget of %1 MiB decoded.</source>
        <translation>任务的图片解码后超出了其 %1 MiB 的预算。</translation>
    </message>
    <message>
        <source>The pictures of the tasks running exceed their budget of %1 MiB decoded together.</source>
        <translation>正在运行的任务的图片解码后合计超出了 %1 MiB 的预算。</translation>
    </message>
    <message>
        <source>Template imports itself: %1</source>
        <translation>模板导入了自身：%1</translation>
    </message>
    <message>
        <source>A data path of the template indexes beyond %1.</source>
        <translation>模板的数据路径索引超过了 %1。</translation>
    </message>
    <message>
        <source>Failed to get template script object.</source>
        <translation>无法获取模板脚本对象。</translation>
    </message>
    <message>
        <source>The template did not finish within %1 ms and was stopped.</source>
        <translation>模板未在 %1 毫秒内完成，已被停止。</translation>
    </message>
    <message>
        <source>The template was stopped after %1 ms: other sites were waiting for a script engine.</source>
        <translation>模板运行 %1 毫秒后被停止：其他站点正在等待脚本引擎。</translation>
    </message>
    <message>
        <source>The template took more than %1 MiB of memory and was stopped.</source>
        <translation>模板占用的内存超过 %1 MiB，已被停止。</translation>
    </message>
    <message>
        <source>The script engine failed on the template and was replaced.</source>
        <translation>脚本引擎在执行模板时出错，已被替换。</translation>
    </message>
    <message>
        <source>The script engine for templates could not be started.</source>
        <translation>无法启动模板脚本引擎。</translation>
    </message>
    <message>
        <source>The template wrote more than %1 bytes of markup and was stopped.</source>
        <translation>模板写出的页面标记超过 %1 字节，已被停止。</translation>
    </message>
    <message>
        <source>no error</source>
        <translation>没有错误</translation>
    </message>
    <message>
        <source>syntax error</source>
        <translation>语法错误</translation>
    </message>
    <message>
        <source>download failure</source>
        <translation>下载失败</translation>
    </message>
    <message>
        <source>unsupported encryption</source>
        <translation>不支持的加密方式</translation>
    </message>
    <message>
        <source>invalid signature</source>
        <translation>签名无效</translation>
    </message>
    <message>
        <source>invalid printer</source>
        <translation>打印机无效</translation>
    </message>
    <message>
        <source>duplicated task ID</source>
        <translation>任务ID重复</translation>
    </message>
    <message>
        <source>task queue overflow</source>
        <translation>任务队列已满</translation>
    </message>
    <message>
        <source>invalid json</source>
        <translation>JSON 无效</translation>
    </message>
    <message>
        <source>invalid command</source>
        <translation>命令无效</translation>
    </message>
    <message>
        <source>task not found</source>
        <translation>找不到任务</translation>
    </message>
    <message>
        <source>document not found</source>
        <translation>找不到文档</translation>
    </message>
    <message>
        <source>document ID not exist</source>
        <translation>文档ID不存在</translation>
    </message>
    <message>
        <source>content not found</source>
        <translation>找不到内容</translation>
    </message>
    <message>
        <source>canceled document</source>
        <translation>文档已取消</translation>
    </message>
    <message>
        <source>invalid template</source>
        <translation>模板无效</translation>
    </message>
    <message>
        <source>template miss page</source>
        <translation>模板缺少页面</translation>
    </message>
    <message>
        <source>invalid data</source>
        <translation>数据无效</translation>
    </message>
    <message>
        <source>rendering failure</source>
        <translation>渲染失败</translation>
    </message>
    <message>
        <source>invalid paper size</source>
        <translation>纸张尺寸无效</translation>
    </message>
    <message>
        <source>insufficient paper size</source>
        <translation>纸张尺寸不足</translation>
    </message>
    <message>
        <source>print job was restarted</source>
        <translation>打印作业已重新开始</translation>
    </message>
    <message>
        <source>print job blocked</source>
        <translation>打印作业被阻塞</translation>
    </message>
    <message>
        <source>print job error</source>
        <translation>打印作业出错</translation>
    </message>
    <message>
        <source>print job user intervention</source>
        <translation>打印作业需要用户处理</translation>
    </message>
    <message>
        <source>print job delete</source>
        <translation>打印作业已删除</translation>
    </message>
    <message>
        <source>set paper size failure</source>
        <translation>设置纸张尺寸失败</translation>
    </message>
    <message>
        <source>invalid template ID</source>
        <translation>模板ID无效</translation>
    </message>
    <message>
        <source>invalid encrypted Data</source>
        <translation>加密数据无效</translation>
    </message>
    <message>
        <source>failed to create image</source>
        <translation>创建图片失败</translation>
    </message>
    <message>
        <source>failed to save image</source>
        <translation>保存图片失败</translation>
    </message>
    <message>
        <source>Task init failed</source>
        <translation>任务初始化失败</translation>
    </message>
    <message>
        <source>Unsupport preview type</source>
        <translation>不支持的预览类型</translation>
    </message>
    <message>
        <source>Invalid request ID</source>
        <translation>请求ID无效</translation>
    </message>
    <message>
        <source>Invalid USB instance, please check the usb connection.</source>
        <translation>USB 设备无效，请检查 USB 连接。</translation>
    </message>
    <message>
        <source>Write USB error, please check the usb connection.</source>
        <translation>写入 USB 出错，请检查 USB 连接。</translation>
    </message>
    <message>
        <source>unknown error</source>
        <translation>未知错误</translation>
    </message>
</context>
<context>
    <name>RemoteClientSelector</name>
    <message>
        <source>Auto Discovery</source>
        <translation>自动发现</translation>
    </message>
    <message>
        <source>Remote IP</source>
        <translation>远程 IP</translation>
    </message>
    <message>
        <source>Please Select Remote PC</source>
        <translation>请选择远程电脑</translation>
    </message>
</context>
<context>
    <name>RemotePrinterConfigPage</name>
    <message>
        <source>Remote PC Address</source>
        <translation>远程电脑地址</translation>
    </message>
    <message>
        <source>Waiting to connect to remote machine !</source>
        <translation>正在等待连接远程电脑！</translation>
    </message>
    <message>
        <source>Failed to get printer list.</source>
        <translation>获取打印机列表失败。</translation>
    </message>
    <message>
        <source>connected!</source>
        <translation>已连接！</translation>
    </message>
    <message>
        <source>Please select a item.</source>
        <translation>请选择一项。</translation>
    </message>
    <message>
        <source>Failed to add printer for %1</source>
        <translation>添加打印机失败：%1</translation>
    </message>
</context>
<context>
    <name>ReportBug</name>
    <message>
        <source>Report Bug</source>
        <translation>报告问题</translation>
    </message>
    <message>
        <source>Bug description</source>
        <translation>问题描述</translation>
    </message>
    <message>
        <source>Report</source>
        <translation>提交</translation>
    </message>
</context>
<context>
    <name>TaskListWidget</name>
    <message>
        <source>Task List</source>
        <translation>任务列表</translation>
    </message>
    <message>
        <source>Task ID</source>
        <translation>任务ID</translation>
    </message>
    <message>
        <source>Find</source>
        <translation>查找</translation>
    </message>
    <message>
        <source>Delete All</source>
        <translation>全部删除</translation>
    </message>
    <message>
        <source>Suspend Print</source>
        <translation>暂停打印</translation>
    </message>
    <message>
        <source>Not find task id in current printer task list</source>
        <translation>当前打印机的任务列表中找不到该任务ID</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>确定</translation>
    </message>
    <message>
        <source>Restart Task</source>
        <translation>重新打印</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>删除</translation>
    </message>
    <message>
        <source>Task queue is working, please delete after stop running.</source>
        <translation>任务队列正在运行，请先暂停打印再删除。</translation>
    </message>
    <message>
        <source>Resume Print</source>
        <translation>恢复打印</translation>
    </message>
</context>
<context>
    <name>TaskTableModel</name>
    <message>
        <source>Waiting</source>
        <translation>等待中</translation>
    </message>
    <message>
        <source>Suspend</source>
        <translation>已暂停</translation>
    </message>
    <message>
        <source>Working</source>
        <translation>处理中</translation>
    </message>
    <message>
        <source>Abnormal</source>
        <translation>异常</translation>
    </message>
    <message>
        <source>Rendered</source>
        <translation>已渲染</translation>
    </message>
    <message>
        <source>Success</source>
        <translation>成功</translation>
    </message>
    <message>
        <source>Unexpected Error</source>
        <translation>未知错误</translation>
    </message>
    <message>
        <source>Preview </source>
        <translation>预览</translation>
    </message>
    <message>
        <source>Print </source>
        <translation>打印</translation>
    </message>
    <message>
        <source>Task ID</source>
        <translation>任务ID</translation>
    </message>
    <message>
        <source>Task Status</source>
        <translation>任务状态</translation>
    </message>
    <message>
        <source>Documents Count</source>
        <translation>文档数</translation>
    </message>
    <message>
        <source>Task Receive Time</source>
        <translation>接收时间</translation>
    </message>
    <message>
        <source>Site: %1</source>
        <translation>站点：%1</translation>
    </message>
</context>
<context>
    <name>USBPrinterConfigPage</name>
    <message>
        <source>USB Printer Configuration</source>
        <translation>USB 打印机配置</translation>
    </message>
    <message>
        <source>TSPL</source>
        <translation>TSPL</translation>
    </message>
    <message>
        <source>ZPL</source>
        <translation>ZPL</translation>
    </message>
    <message>
        <source>Printer</source>
        <translation>打印机</translation>
    </message>
    <message>
        <source>Printer Name</source>
        <translation>打印机名称</translation>
    </message>
    <message>
        <source>Printer Resolution</source>
        <translation>打印机分辨率</translation>
    </message>
    <message>
        <source>Print Data Type</source>
        <translation>打印数据类型</translation>
    </message>
    <message>
        <source>Please select valid printer.</source>
        <translation>请选择有效的打印机。</translation>
    </message>
    <message>
        <source>Please input valid printer name.</source>
        <translation>请输入有效的打印机名称。</translation>
    </message>
    <message>
        <source>Please input valid resolution(203/300/...).</source>
        <translation>请输入有效的分辨率（203/300/...）。</translation>
    </message>
    <message>
        <source>Duplication of printer name .</source>
        <translation>打印机名称重复。</translation>
    </message>
    <message>
        <source>Warning:</source>
        <translation>警告：</translation>
    </message>
    <message>
        <source>Failed to add printer.</source>
        <translation>添加打印机失败。</translation>
    </message>
</context>
<context>
    <name>printer_Sell_Dialog</name>
    <message>
        <source>Printer</source>
        <translation>打印机</translation>
    </message>
    <message>
        <source>goBuy</source>
        <translation>去购买</translation>
    </message>
</context>
<context>
    <name>qrcode_Dialog</name>
    <message>
        <source>QRcode</source>
        <translation>二维码</translation>
    </message>
</context>
</TS>
