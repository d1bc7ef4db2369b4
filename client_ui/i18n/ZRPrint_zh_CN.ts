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
