/*
 * Translates between a mode byte and the option numbers its page shows. One table, built on first
 * use, gives each field its lowest bit, its width and its options; showModeByte cuts a byte into
 * option numbers by it, and packModeByte shifts them back together. Both treat the vector of
 * choices as parallel to page.fields, so entry i belongs to field i. Within each page the fields
 * cover bits 0 to 7 without overlap, which is why packing can simply OR them.
 */
#include "config/ModeLayout.h"

#include <algorithm>

namespace {

// Makes a field one bit wide. The off text comes first because an option's index is the bit value:
// index 0 writes 0 and index 1 writes 1.
ModeField bit(const char *name, const QString &caption, int lowBit, const QString &off,
              const QString &on)
{
    return {name, caption, lowBit, 1, {off, on}, 1};
}

// Pages must be pushed in the order of the ModeByte values, since modePageLayout uses the enum
// value as the index. An option's place in its list is the number that gets packed, so reordering
// options changes what is written. A list may hold at most 2^width options, or its numbers would
// spill into the next field.
std::vector<ModePageLayout> buildLayouts()
{
    std::vector<ModePageLayout> pages;
    // The four tables are laid out by hand, one option group a line.
    // clang-format off

    pages.push_back({ModeByte::Work, "TabSheet1", "btn_SetMode",
                     {
                         {"grpDevFunc", "设备功能", 0, 3,
                          {"机具无界面", "独立考勤机", "独立门禁机", "门禁/考勤二合一机", "消费机",
                           "读卡器(HX-620)"},
                          2},
                         bit("rdpNoneSave", "非刷卡时段记录存贮", 3, "非允许时段刷卡不记录存贮记录",
                             "非允许时段刷卡记录存贮记录"),
                         {"grpElecRing", "电铃", 4, 2,
                          {"无铃声输出，不打铃", "铃声输出，外接电铃接继电器1",
                           "铃声输出，外接电铃接继电器2", "内置蜂鸣器打铃"},
                          2},
                         bit("rgpRepeat", "重复刷卡", 6, "允许重复刷卡",
                             "禁止重复刷卡，必须等待设置的重复刷卡间隔时间后才能再次刷卡"),
                         bit("rgpRecordSave", "记录满贮存", 7,
                             "记录存贮满后停止存贮，刷卡报告存贮器满异常",
                             "记录存贮满后循环存贮，新记录覆盖最旧记录"),
                     }});

    pages.push_back(
        {ModeByte::Extra, "TabSheet2", "btn_SetExtraMode",
         {
             bit("rgp_checkwhite", "白名单检查", 0, "不进行考勤白名单检查",
                 "检查刷卡卡号是否在考勤白名单中，不是则报警"),
             bit("rgp_checkblack", "黑名单检查", 1, "考勤时不进行考勤黑名单检查",
                 "考勤时检查刷卡卡号是否在考勤黑名单中，是则报警"),
             bit("rgp_checkpass", "门禁通行黑名单检查", 2, "门禁通行判断时不进行黑名单检查",
                 "门禁通行判断时，检查刷卡卡号是否为黑名单，是则报警"),
             bit("rgp_checkgroup", "刷卡组别比较", 3, "刷卡时不进行组别比较",
                 "IC卡刷卡时检查卡片上的组别信息是否与机具组别匹配，不匹配则报警"),
             // Set means quiet: 1 is "no sound".
             bit("rgp_checklist", "黑名单卡、非法卡刷卡报警响铃控制", 4,
                 "黑名单卡、非法卡刷卡时响铃发出刷卡错误提示音",
                 "黑名单卡、非法卡刷卡时静音，只显示刷卡错误提示信息"),
             // Three bits read, four options: bit 7 is always written as 0.
             {"rgp_relay", "继电器及反潜", 5, 3,
              {"电锁外接继电器1，报警外接继电器2", "电锁外接继电器2，报警外接继电器1",
               "正确指示灯外接继电器1，错误指示灯外接继电器2",
               "HX-620控制器启动门禁通行反潜回检查（HX-620及以后机型支持）"},
              1},
         }});

    pages.push_back(
        {ModeByte::System, "TabSheet3", "btn_SetSystemMode",
         {
             bit("rgp_kqrec", "考勤记录", 0, "不存贮考勤记录", "存贮员工正常考勤记录"),
             bit("rgp_blackrec", "黑名单记录", 1, "黑名单刷卡时不存贮记录", "黑名单刷卡时存贮记录"),
             bit("rgp_nonerec", "非法刷卡记录", 2, "非法卡刷卡不存贮记录", "非法卡刷卡存贮记录"),
             bit("rgp_conndevno", "联机机号", 3,
                 "通讯时使用客户自定义设置的机号作为设备号用于联机",
                 "通讯时使用机具产品序列号的最后2位数字作为设备号用于联机"),
             // Runs the other way from its neighbours: 0 switches the alarm on.
             bit("rgp_overalarm", "开门超时报警控制", 4, "门禁开门时，检查门打开是否超时，是则报警",
                 "不进行门打开超时检查，开门超时不报警"),
             bit("rgp_nopassrec", "门禁无法通行存贮", 5, "门禁无法通行时不存贮刷卡信息",
                 "门禁刷卡后检测到该卡无法通行时存贮记录，以备查验"),
             bit("rgp_passedrec", "门禁通行后存贮", 6,
                 "门禁通行后不存贮刷卡信息，可用于简单通行控制场合",
                 "门禁通行后存贮该卡的通行记录，以备查验"),
             bit("rgp_cardperiod", "刷卡时段", 7, "考勤时任何时段都可以刷卡",
                 "考勤时分时段刷卡，非允许时段刷卡报警"),
         }});

    pages.push_back(
        {ModeByte::Ring, "TabSheet4", "btn_SetRingMode",
         {
             bit("rgp_normalsnd", "正常刷卡时响铃音", 0, "正常刷卡时静音，只显示刷卡信息",
                 "正常刷卡时响铃发出正常刷卡提示音"),
             bit("rgd_othersnd", "键盘位控制", 1, "禁止使用键盘手工刷卡", "允许使用键盘手工刷卡"),
             bit("rgp_periodsnd", "刷卡时段声音", 2, "非允许刷卡时段刷卡静音，只显示相关提示信息",
                 "非允许刷卡时段刷卡响铃发出相对应的提示音"),
             bit("rgp_nosnd", "刷卡无法通行声音", 3, "刷卡无法通行时静音，只显示无法通行提示信息",
                 "刷卡无法通行时响铃，发出无法通行提示音"),
             bit("rgp_men", "门磁", 4, "使用常闭门磁，门关闭时，门磁闭合，开关断路",
                 "使用常开门磁，门关闭时，门磁闭合，开关短路"),
             bit("rgp_connalarm", "联动报警", 5,
                 "外部输入联动警报为防盗等警报，生效时应能自动关门防盗",
                 "外部输入联动警报为火灾消防警报，生效时应能自动开门逃生"),
             {"rgp_reader", "外接读头", 6, 2,
              {"未使用外接读头", "Wiegand通讯格式外接读头", "ABA通讯格式外接读头",
               "ABA通讯格式Wiegand数据格式读头"},
              2},
         }});
    // clang-format on
    return pages;
}

} // namespace

// Built once and then left unchanged: each ModePage keeps a reference to its entry, so the entries
// must stay in place while pages exist.
const std::vector<ModePageLayout> &modePageLayouts()
{
    static const std::vector<ModePageLayout> pages = buildLayouts();
    return pages;
}

const ModePageLayout &modePageLayout(ModeByte byte)
{
    return modePageLayouts().at(static_cast<std::size_t>(byte));
}

std::vector<int> showModeByte(const ModePageLayout &page, uint32_t modeByte)
{
    const uint32_t value8 = modeByte & 0xFFu;
    std::vector<int> chosen;
    chosen.reserve(page.fields.size());
    for (const ModeField &field : page.fields) {
        // A width of 3 gives the mask 7. On the extra page, byte 0xE3 gives rgp_relay the value 7,
        // which is cut to option 3; packing the choices shown then makes 0x63, so a byte does not
        // always survive showing and packing unchanged.
        const uint32_t mask = (1u << field.width) - 1u;
        const int value = static_cast<int>((value8 >> field.lowBit) & mask);
        chosen.push_back(std::min(value, static_cast<int>(field.options.size()) - 1));
    }
    return chosen;
}

// On the work page the choices 2, 1, 3, 0, 1 become 2 | 0x08 | 0x30 | 0 | 0x80 = 0xBA.
std::optional<uint8_t> packModeByte(const ModePageLayout &page, const std::vector<int> &chosen)
{
    if (chosen.size() != page.fields.size())
        return std::nullopt;
    unsigned byte = 0;
    for (std::size_t i = 0; i < chosen.size(); ++i) {
        const ModeField &field = page.fields[i];
        // Tested before the shift, because a negative index turned unsigned would set bits far
        // outside its field.
        if (chosen[i] < 0 || chosen[i] >= field.options.size())
            return std::nullopt;
        byte |= static_cast<unsigned>(chosen[i]) << field.lowBit;
    }
    return static_cast<uint8_t>(byte & 0xFFu);
}
