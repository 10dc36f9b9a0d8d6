import '@fontsource/vazirmatn/400.css';
import '@fontsource/vazirmatn/500.css';
import '@fontsource/vazirmatn/600.css';
import '@fontsource/vazirmatn/700.css';
import './style.css';

import { h, render } from 'preact';

import { App } from './app.jsx';

const root = document.getElementById('root');
if (root) render(h(App, null), root);
