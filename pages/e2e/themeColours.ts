// The eleven custom properties of a theme sheet, in order, and each theme's values.
export const THEME_PROPERTIES = [
  '--primary-color',
  '--header-bg-color',
  '--win-title',
  '--primary-btn-default',
  '--primary-btn-hover',
  '--primary-btn-active',
  '--primary-btn-disabled',
  '--win-close-hover',
  '--win-close-active',
  '--progress-bar-color',
  '--progress-bg-color',
];
export const THEME_COLOURS: Record<string, string[]> = {
  blue: ['#052D62', '#f5faff', 'rgba(0, 0, 0, .9)', '#0781FC', '#309FFF', '#0064D6', '#82CDFF', '#D9D9D9', '#BFBFBF', '#0781FC', '#E1F1FF'],
  green: ['#1F382B', '#E6FEF2', 'rgba(0, 0, 0, .9)', '#0BC86C', '#2CD47D', '#00A158', '#7EEDAC', '#D9D9D9', '#BFBFBF', '#0BC86C', '#CFE7DB'],
  orange: ['#3D3024', '#FFF6F2', 'rgba(0, 0, 0, .9)', '#FD8200', '#FF9F29', '#D66800', '#FFCC7A', '#D9D9D9', '#BFBFBF', '#FD8200', '#FFEFDE'],
  cyan: ['#1F382B', '#f5feff', 'rgba(0, 0, 0, .9)', '#20CDB9', '#28D1BE', '#18AB9F', '#ECFEFB', '#D9D9D9', '#BFBFBF', '#20CDB9', '#B8F9F1'],
};
