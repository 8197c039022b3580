// The texts of the terminals' page.
export default {
    'zh-CN': {
        'terminals.title': '设备',
        'terminals.heading': '设备',
        'terminals.entry': '设备项',
        'terminals.state': '状态',
        'terminals.state.online': '联机正常',
        'terminals.state.offline': '不能联机',
        'terminals.state.unknown': '未知',
        'terminals.count': '共 {count} 台',
    },
    en: {
        'terminals.title': 'Terminals',
        'terminals.heading': 'Terminals',
        'terminals.entry': 'Entry',
        'terminals.state': 'State',
        'terminals.state.online': 'online',
        'terminals.state.offline': 'offline',
        'terminals.state.unknown': 'unknown',
        'terminals.count': '{count} terminals',
    },
};
