import { mount } from 'svelte';
import './app.css';
import AppRouter from './AppRouter.svelte';

mount(AppRouter, { target: document.getElementById('app')! });
