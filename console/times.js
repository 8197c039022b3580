// Times as the pages show them: an API time ("2027-01-03T08:15:02+08:00") as
// the clock reads it, "2027-01-03 08:15:02", its offset left out (every time
// of one site is of the site's zone).
export function shownTime(iso) {
    if (!iso)
        return '';
    return iso.replace('T', ' ').replace(/(Z|[+-]\d\d:\d\d)$/, '');
}
